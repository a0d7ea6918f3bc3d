// MLSD over the data connections of LIST, and the facts line of MLST on the control connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/channel_errors.h"
#include "ftp/ftp_socket.h"
#include "ftp/listing_buffer.h"
#include "socket_test_support.h"
#include "support/fault_server.h"

namespace quillmar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TFaultServer;
using testing::TFaultSession;

constexpr const char* kListing =
    "type=cdir;modify=20240517101505; /site\r\n"
    "type=file;size=5;modify=20240517101505; a b;c.txt\r\n";

// PASV or PORT as the client chose, then `command` answered with 150 and `data` sent.
void ServeListing(TFaultSession& s, const std::string& command, const std::string& data) {
  const std::string first = s.NextCommand();
  const bool passive = first == "PASV";
  s.Send(passive ? s.OpenPassive() + "\r\n" : "200 PORT command successful\r\n");
  s.Expect(command, "150 Here it comes");
  if (passive)
    s.AcceptData();
  else
    s.ConnectData(first);
  try {
    s.SendData(data);
  } catch (const testing::EFaultScript&) {
    // A client that refuses the listing closes the data connection early.
  }
  s.CloseData();
}

class FtpMlsdTest : public ::testing::TestWithParam<bool> {
 protected:
  void Start(TFaultServer::TScript script) {
    server_ = std::make_unique<TFaultServer>([script](TFaultSession& s) {
      s.Login();
      script(s);
      s.WaitForControlClose();
    });
    ftp_.SetPeer(server_->HostAndPort());
    ftp_.Connect("");
    ftp_.SetPassive(GetParam());
  }
  std::vector<std::string> Errors() {
    ftp_.Close();
    server_->WaitForScripts();
    return server_->Errors();
  }

  std::unique_ptr<TFaultServer> server_;
  TFtpSocket ftp_;
};

INSTANTIATE_TEST_SUITE_P(Modes, FtpMlsdTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST_P(FtpMlsdTest, ListsAPathWithBlanksOnTheMlsdLineInAsciiMode) {
  Start([](TFaultSession& s) {
    s.Expect("TYPE A", "200 Type set");  // the server's type was changed before
    ServeListing(s, "MLSD /site/with blank/", kListing);
    s.Send("226 Done\r\n");
    ServeListing(s, "MLSD", "");
    s.Send("226 Done\r\n");
  });
  ftp_.TransferType = ttBinary;
  EXPECT_EQ(ftp_.ListMlsd("/site/with blank/"), kListing);
  EXPECT_EQ(ftp_.ListMlsd(""), "");
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_P(FtpMlsdTest, ARefusalOrATooLargeListingFailsAndTheConnectionStaysUsable) {
  Start([](TFaultSession& s) {
    s.Expect("TYPE A", "200 Type set");
    const std::string first = s.NextCommand();
    s.Send(first == "PASV" ? s.OpenPassive() + "\r\n" : "200 PORT command successful\r\n");
    s.Expect("MLSD /gone/", "550 No such directory");
    ServeListing(s, "MLSD /big/", std::string(300000, 'x'));
    s.Send("426 Connection closed; transfer aborted\r\n");
    s.Expect("PWD", "257 \"/\" is current");
  });
  ftp_.TransferType = ttBinary;
  ftp_.MaxListingSize = 100000;
  EXPECT_THROW(ftp_.ListMlsd("/gone/"), EUnexpectedReply);
  EXPECT_THROW(ftp_.ListMlsd("/big/"), EListingTooLarge);
  EXPECT_EQ(ftp_.CurrentDir(), "/");
  EXPECT_THAT(Errors(), IsEmpty());
}

// The facts stand between the reply's first and last line, with or without the leading blank,
// or after the code of a one-line reply; a reply without facts is no answer about the file.
struct TMlstCase {
  const char* name;
  const char* reply;
  const char* facts;  // nullptr: MlstFacts raises
};

// The control connection alone: one run is enough.
class FtpMlstTest : public FtpMlsdTest {};
INSTANTIATE_TEST_SUITE_P(ControlConnection, FtpMlstTest, ::testing::Values(true));

TEST_P(FtpMlstTest, TheFactsAreReadInEveryFormServersSend) {
  const TMlstCase cases[] = {
      {"facts",
       "250-Listing /site/t.txt\r\n type=file;modify=20240517101505; /site/t.txt\r\n250 End",
       "type=file;modify=20240517101505; /site/t.txt"},
      {"refused", "550 No such file", nullptr},
      {"one line without facts", "250 Listed", nullptr},
      {"no leading blank", "250-Listing\r\ntype=file; t.txt\r\n250 End", "type=file; t.txt"},
      {"facts on the only line", "250 type=file;modify=20240517101505; t.txt",
       "type=file;modify=20240517101505; t.txt"},
      {"text with a semicolon only", "250-Listing\r\n Done; bye\r\n250 End", nullptr},
      {"empty facts line", "250-Listing\r\n\r\n250 End", nullptr},
  };
  Start([&](TFaultSession& s) {
    for (const TMlstCase& c : cases)
      s.Expect("MLST /site/t.txt", c.reply);
    s.Expect("PWD", "257 \"/\" is current");
  });
  for (const TMlstCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.facts != nullptr)
      EXPECT_EQ(ftp_.MlstFacts("/site/t.txt"), c.facts);
    else
      EXPECT_THROW(ftp_.MlstFacts("/site/t.txt"), EUnexpectedReply);
  }
  EXPECT_EQ(ftp_.CurrentDir(), "/") << "each reply was read whole";
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_P(FtpMlstTest, ANameWithALineBreakIsNeverSent) {
  Start([](TFaultSession& s) { s.Expect("PWD", "257 \"/\" is current"); });
  EXPECT_ANY_THROW(ftp_.MlstFacts("t.txt\r\nDELE x"));
  EXPECT_ANY_THROW(ftp_.ListMlsd("/site/\nDELE x"));
  EXPECT_EQ(ftp_.CurrentDir(), "/");
  EXPECT_THAT(Errors(), IsEmpty());
}

}  // namespace
}  // namespace quillmar
