// Large listings: collected without copies, logged without copies, refused beyond the bound.
#include "ftp/listing_buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ftp/ftp_file.h"
#include "ftp/ftp_socket.h"
#include "ftp/listing_log.h"
#include "ftp/listing_parser.h"
#include "log/file_logger.h"
#include "socket_test_support.h"
#include "support/fault_server.h"

namespace quillmar {
namespace {

using testing::TFaultServer;
using testing::TFaultSession;

// Lines of a recursive listing, CR LF at each end, about `size` bytes.
std::string ListingOf(std::size_t size) {
  std::string text;
  // The size is checked before each line, so the text ends at `size` or up to one line past it,
  // and a size of 0 gives the empty string.
  for (int i = 0; text.size() < size; ++i) {
    // Every 50th file is preceded by a blank line and a header, so file i is listed under
    // ./dir(i/50): file 0 under ./dir0, file 50 under ./dir1.
    if (i % 50 == 0)
      text += "\r\n./dir" + std::to_string(i / 50) + ":\r\n";
    text += "-rw-r--r--    1 1000     1000         4096 Dec 12 15:21 file_" + std::to_string(i) +
            ".html\r\n";
  }
  return text;
}

TEST(ListingBufferTest, GivesBackWhatCameInAnyPieces) {
  const std::string text = ListingOf(3 << 20);
  TListingBuffer buffer;
  // Piece lengths run 1, 3, 9, … 59049, then 177147 % 70001 = 37145 and so on; 70001 is no
  // multiple of 3, so a piece is never 0 and the loop ends, and substr cuts the last piece at the
  // end of the text.
  for (std::size_t at = 0, piece = 1; at < text.size(); at += piece, piece = piece * 3 % 70001)
    buffer.Append(std::string_view(text).substr(at, piece));
  EXPECT_EQ(buffer.Size(), static_cast<std::int64_t>(text.size()));
  const std::string taken = buffer.Take();
  EXPECT_EQ(taken, text);
  // A capacity equal to the size shows that Take hands over a string with no spare room beyond the
  // text.
  EXPECT_EQ(taken.capacity(), text.size());
  // Take leaves the buffer empty, so a second Take gives the empty string.
  EXPECT_EQ(buffer.Take(), "");
}

TEST(ListingBufferTest, RefusesAListingBeyondTheBound) {
  TListingBuffer buffer(2 << 20);
  // A listing of exactly the bound is accepted; the single byte appended next is what throws.
  buffer.Append(std::string(2 << 20, 'x'));
  try {
    buffer.Append("y");
    FAIL() << "no exception";
  } catch (const EListingTooLarge& error) {
    EXPECT_STREQ(error.what(),
                 "Die Verzeichnisliste ist gr\u00F6\u00DFer als 2 MiB und wird nicht "
                 "gelesen.");
  }
  EXPECT_EQ(ListingTooLargeText(kDefaultMaxListingSize),
            "Die Verzeichnisliste ist gr\u00F6\u00DFer als 1024 MiB und wird nicht gelesen.");
}

// The log file holds the heading, the listing as it came and one line end, as if the whole text
// had been one log line, also where the listing is cut into pieces.
TEST(ListingLogTest, WritesTheListingUnchangedInPieces) {
  TScratchDir dir;
  for (const std::size_t size : {std::size_t{0}, std::size_t{200}, std::size_t{3} << 20}) {
    const std::string listing = ListingOf(size);
    {
      TFileLogger logger(dir.File("log.txt"), false);
      LogListing(logger, "Inhaltsverzeichnis von /www/", listing);
    }
    // EXPECT_TRUE keeps a failure from printing megabytes of text; only the size goes into the
    // message.
    EXPECT_TRUE(ReadFile(dir.File("log.txt")) ==
                "R: Inhaltsverzeichnis von /www/:\r\n" + listing + "\r\n")
        << size;
  }
}

// The consuming parse gives its memory back as it goes; the entries must be the same.
TEST(ListingBufferTest, ConsumingParseGivesTheSameEntries) {
  // At roughly 75 bytes a line, 40 MiB gives over half a million entries, which the count check
  // below needs.
  std::string text = ListingOf(40 << 20);
  TLinkList read;
  ParseListingText(text, read, Now(), true);
  TLinkList taken;
  // Both parses run on the same text; the consuming one runs second because it leaves the text
  // empty.
  ConsumeListingText(text, taken, Now(), true);
  EXPECT_EQ(text, "");
  ASSERT_EQ(read.Count, taken.Count);
  ASSERT_GT(read.Count, 400000);
  const TListNode* a = read.First;
  const TListNode* b = taken.First;
  for (; a != nullptr; a = a->Next, b = b->Next) {
    const auto& x = static_cast<const TFtpFile&>(*a);
    const auto& y = static_cast<const TFtpFile&>(*b);
    ASSERT_TRUE(x.Name == y.Name && x.Dir == y.Dir && x.Size == y.Size) << x.Name;
  }
  const auto& last = static_cast<const TFtpFile&>(*taken.Last);
  // The last file has index Count - 1 and sits under dir((Count - 1) / 50), as ListingOf laid it
  // out; a Count of 537000 would give dir10739.
  EXPECT_EQ(last.Dir, "dir" + std::to_string((taken.Count - 1) / 50));
}

class ListingLimitTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Modes, ListingLimitTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST_P(ListingLimitTest, TooLargeListingFailsAndTheConnectionStaysUsable) {
  const std::string listing = ListingOf(3 << 20);
  TFaultServer server([&](TFaultSession& s) {
    s.Login();
    const std::string first = s.NextCommand();
    if (first == "PASV") {
      s.Send(s.OpenPassive() + "\r\n");
      s.Expect("LIST -laR", "150 Here it comes");
      s.AcceptData();
    } else {
      s.Send("200 PORT command successful\r\n");
      s.Expect("LIST -laR", "150 Here it comes");
      s.ConnectData(first);
    }
    try {
      s.SendData(listing);
    } catch (const testing::EFaultScript&) {
      // The client closed the data connection early, as it should.
    }
    s.CloseData();
    s.Send("426 Connection closed; transfer aborted\r\n");
    s.Expect("PWD", "257 \"/\" is current");
    s.WaitForControlClose();
  });
  TFtpSocket ftp;
  ftp.SetPeer(server.HostAndPort());
  ftp.Connect("");
  ftp.SetPassive(GetParam());
  // A bound of 1 MiB against a 3 MiB listing makes the client stop reading part way and close the
  // data connection.
  ftp.MaxListingSize = 1 << 20;
  EXPECT_EQ(MessageOf<EListingTooLarge>([&] { ftp.List("", "-laR"); }),
            "Die Verzeichnisliste ist gr\u00F6\u00DFer als 1 MiB und wird nicht gelesen.");
  // Reading / here shows that the client took the 426 for the broken LIST before it sent PWD, so
  // the replies stay in step.
  EXPECT_EQ(ftp.CurrentDir(), "/");
  ftp.Close();
  server.WaitForScripts();
  EXPECT_THAT(server.Errors(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace quillmar
