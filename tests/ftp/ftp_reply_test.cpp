// Reply assembly and reply errors, on a socket whose received bytes the test chooses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ftp/channel_errors.h"
#include "ftp/ftp_socket.h"
#include "ftp/socket_errors.h"
#include "socket_test_support.h"

namespace quillmar {
namespace {

using ::testing::ElementsAre;

// Receives the given chunks, then reports the peer's close.
class TChunkSocket : public TFtpSocket {
 public:
  // Marks the socket as connected without any peer, so reply reads go straight to the overridden
  // ReceiveBytes.
  explicit TChunkSocket(std::vector<std::string> chunks) : chunks_(chunks.begin(), chunks.end()) {
    Connected = true;
  }
  // Counts ReceiveBytes calls, including the one that reports the close; GetReplySplitsLines uses
  // it to show that a buffered reply needs no read.
  int Reads = 0;

 protected:
  // Hands out at most one chunk per call and never joins two, so a case's chunk boundaries decide
  // where reads split; the leftover of a chunk larger than size goes back to the front, e.g. "200
  // OK\r" with size 4 returns "200 " and keeps "OK\r". Returning 0 once the chunks run out stands
  // for the peer's close.
  long ReceiveBytes(char* buffer, std::size_t size, std::int32_t&) override {
    ++Reads;
    if (chunks_.empty())
      return 0;
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    const std::size_t count = std::min(size, chunk.size());
    chunk.copy(buffer, count);
    if (count < chunk.size())
      chunks_.push_front(chunk.substr(count));
    return static_cast<long>(count);
  }
  // Every send reports all bytes written and nothing goes anywhere.
  long SendBytes(const char*, std::size_t count, std::int32_t&) override {
    return static_cast<long>(count);
  }

 private:
  std::deque<std::string> chunks_;
};

std::vector<std::string> Lines(const TStringList& list) {
  std::vector<std::string> lines;
  for (const auto& item : list)
    lines.push_back(item.Text);
  return lines;
}

// One-character chunks, so each read returns a single byte and the reply must be assembled across
// many reads.
std::vector<std::string> Bytes(const std::string& text) {
  std::vector<std::string> bytes;
  for (char ch : text)
    bytes.emplace_back(1, ch);
  return bytes;
}

TEST(FtpReplyTest, ReadReplyTakesOneReplyAndKeepsTheRest) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Chunks;
    std::string Reply;
    std::string Rest;
  };
  const std::string greeting = "220-Welcome\r\n220-to the\r\n220 fault server\r\n";
  // Reply is what ReadReply returns and Rest what stays in buffer; an empty Reply with the whole
  // input left as Rest means no complete reply came before the close. In "220-x 220 \r\n" the "220
  // " is not at a line start, so the multi-line reply never ends.
  const TCase cases[] = {
      {"single line", {"200 OK\r\n"}, "200 OK\r\n", ""},
      {"three-line greeting", {greeting + "331 next\r\n"}, greeting, "331 next\r\n"},
      {"byte by byte", Bytes(greeting), greeting, ""},
      {"split inside the line end", {"200 OK\r", "\n250 x"}, "200 OK\r\n", "250 x"},
      // Only a line that begins with the code and a blank ends a multi-line reply.
      {"code and blank inside a later line",
       {"230-first\r\nsee 230 here\r\n230 last\r\n331 next\r\n"},
       "230-first\r\nsee 230 here\r\n230 last\r\n",
       "331 next\r\n"},
      {"code and blank inside the first line",
       {"220-Willkommen auf 220 Servern\r\n220-Zweite Zeile\r\n220 Ende\r\n331 Passwort\r\n"},
       "220-Willkommen auf 220 Servern\r\n220-Zweite Zeile\r\n220 Ende\r\n",
       "331 Passwort\r\n"},
      {"code and blank at the end of a line", {"220-x 220 \r\n"}, "", "220-x 220 \r\n"},
      {"another code with a blank", {"220-x\r\n230 y\r\n"}, "", "220-x\r\n230 y\r\n"},
      {"multi-line reply waits for its last line",
       {"220-x\r\n220", " end\r\n"},
       "220-x\r\n220 end\r\n",
       ""},
      {"nul bytes inside", {std::string("200 a\0b\r\n", 9)}, std::string("200 a\0b\r\n", 9), ""},
      {"peer closes before the line end", {"200 OK"}, "", "200 OK"},
      {"six characters are not yet a reply", {"200 \r\n"}, "", "200 \r\n"},
      {"no blank or hyphen after the code", {"hello\r\n"}, "", "hello\r\n"},
  };
  for (const auto& c : cases) {
    // A fresh socket and an empty buffer per case, so no leftover bytes carry over.
    TChunkSocket socket(c.Chunks);
    std::string buffer;
    EXPECT_EQ(socket.ReadReply(buffer), c.Reply) << c.Name;
    EXPECT_EQ(buffer, c.Rest) << c.Name;
  }
}

TEST(FtpReplyTest, GetReplySplitsLinesAndUsesTheBufferFirst) {
  TChunkSocket socket({"250-a\r\n250-b\n250 c\r\n226 next\r\n"});
  // One read takes the whole chunk; both CR LF and a bare LF split lines, and the lines in Reply
  // have no line ends.
  socket.GetReply();
  EXPECT_THAT(Lines(socket.Reply), ElementsAre("250-a", "250-b", "250 c"));
  const int reads = socket.Reads;
  // The second reply is already in RecvBuffer, so it is served without another read, as the
  // unchanged Reads shows.
  socket.GetReply();
  EXPECT_EQ(socket.Reads, reads);
  ASSERT_EQ(socket.Reply.Count(), 1);
  EXPECT_EQ(socket.Reply[0], "226 next");
  // The buffer is empty and the read returns 0: the reply stays empty and the socket counts as
  // disconnected.
  socket.GetReply();
  EXPECT_TRUE(socket.Reply.IsEmpty());
  EXPECT_FALSE(socket.Connected);
}

// The log keeps the protocol's text; the user reads German with the reply quoted as it came.
TEST(FtpReplyTest, RaiseReplyErrorQuotesTheReply) {
  // LastError picks the message when no reply came: 0 gives "Connection closed by peer", kWsaEIntr
  // gives "Interrupted". A reply that did come is quoted with its inner CR LF and without the
  // final line end.
  struct TCase {
    std::vector<std::string> Chunks;
    std::int32_t LastError;
    const char* Message;
    const char* UserText;
  };
  const TCase cases[] = {
      {{"550 Is a directory.\r\n"},
       0,
       "FTP Error: \"550 Is a directory.\"",
       "Der Server lehnt ab: 550 Is a directory."},
      {{"550-First\r\n550 Last\r\n"},
       0,
       "FTP Error: \"550-First\r\n550 Last\"",
       "Der Server lehnt ab: 550-First\r\n550 Last"},
      {{}, 0, "FTP Error: \"Connection closed by peer\"", "Der Server hat die Verbindung beendet."},
      {{}, kWsaEIntr, "FTP Error: \"Interrupted\"", "Abgebrochen"},
  };
  for (const auto& c : cases) {
    TChunkSocket socket(c.Chunks);
    socket.GetReply();
    // Set after GetReply, so RaiseReplyError sees the case's value.
    socket.LastError = c.LastError;
    EXPECT_EQ(MessageOf<EUnexpectedReply>([&] { socket.RaiseReplyError(); }), c.Message);
    EXPECT_EQ(UserTextOf<EUnexpectedReply>([&] { socket.RaiseReplyError(); }), c.UserText);
  }
}

TEST(FtpReplyTest, OverlongReplyIsRefusedAndEndsTheConnection) {
  // "220-" and kMaxReplyLength characters with no line end go past the limit, so GetReply raises,
  // disconnects and leaves RecvBuffer empty.
  TChunkSocket socket({"220-" + std::string(kMaxReplyLength, 'x')});
  EXPECT_EQ(MessageOf<EUnexpectedReply>([&] { socket.GetReply(); }),
            "FTP Error: \"Reply too long\"");
  EXPECT_FALSE(socket.Connected);
  EXPECT_TRUE(socket.RecvBuffer.empty());
}

TEST(FtpReplyTest, CurrentDirTakesTheQuotedPath) {
  struct TCase {
    const char* Reply;
    const char* Dir;
  };
  // The path is the text between the first quote and the next one, so "/a ""b""" yields "/a ", and
  // a reply without quotes yields an empty path.
  const TCase cases[] = {
      {"257 \"/www/htdocs\" is the current directory\r\n", "/www/htdocs"},
      {"257 \"/a \"\"b\"\"\" quoted\r\n", "/a "},
      {"257 no quotes\r\n", ""},
  };
  for (const auto& c : cases) {
    TChunkSocket socket({c.Reply});
    EXPECT_EQ(socket.CurrentDir(), c.Dir) << c.Reply;
  }
  // Any reply other than 257 raises, quoting the reply with its inner quotes as received.
  TChunkSocket refused({"550 \"/x\" not allowed\r\n"});
  EXPECT_EQ(MessageOf<EUnexpectedReply>([&] { refused.CurrentDir(); }),
            "FTP Error: \"550 \"/x\" not allowed\"");
}

}  // namespace
}  // namespace quillmar
