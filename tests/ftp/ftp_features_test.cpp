// FEAT after the login: UTF-8 names are asked for where the server offers them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ftp/channel_errors.h"
#include "ftp/ftp_socket.h"
#include "log/recording_logger.h"
#include "socket_test_support.h"
#include "support/fault_server.h"

namespace quillmar {
namespace {

using ::testing::ElementsAreArray;
using testing::TFaultServer;
using testing::TFaultSession;

// One scenario: the FEAT reply the server sends, the OPTS reply (nullptr when no OPTS may be
// sent), the commands expected after USER and PASS, the two flags ReadFeatures should set, and
// whether an info-level log line should mention OPTS UTF8 ON.
struct TFeatCase {
  const char* name;
  const char* feat_reply;
  const char* opts_reply;  // nullptr: no OPTS expected
  std::vector<std::string> commands;
  bool utf8;
  bool mlst;
  // True only for "option refused": a 501 to OPTS still leaves OffersUtf8 true and raises nothing,
  // so the refusal shows only in the info log.
  bool refusal_logged;
};

TEST(FtpFeaturesTest, Utf8IsAskedForWhereFeatOffersIt) {
  const std::vector<TFeatCase> cases = {
      {"UTF8 and MLST offered",
       "211-Features supported:\r\n EPRT\r\n mlst type*;size*;modify*;\r\n UTF8\r\n211 End FEAT.",
       "200 Always in UTF8 mode.",
       {"FEAT", "OPTS UTF8 ON", "PWD"},
       true,
       true,
       false},
      {"option refused",
       "211-Features:\r\n UTF8\r\n211 End",
       "501 Not now",
       {"FEAT", "OPTS UTF8 ON", "PWD"},
       true,
       false,
       true},
      // A feature named like UTF8 inside another word is none.
      {"no UTF8",
       "211-Features:\r\n MDTM\r\n XUTF8\r\n211 End",
       nullptr,
       {"FEAT", "PWD"},
       false,
       false,
       false},
      {"no FEAT", "500 Unknown command", nullptr, {"FEAT", "PWD"}, false, false, false},
  };
  for (const TFeatCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFaultServer server([&c](TFaultSession& s) {
      s.Login();
      s.Expect("FEAT", c.feat_reply);
      // With no OPTS reply given, the script expects PWD straight after FEAT.
      if (c.opts_reply != nullptr)
        s.Expect("OPTS UTF8 ON", c.opts_reply);
      s.Expect("PWD", "257 \"/\"");
      s.WaitForControlClose();
    });
    TLoggedSocket<TFtpSocket> client;
    TFtpSocket& ftp = *client.Socket;
    ftp.SetPeer(server.HostAndPort());
    ftp.User = "user";
    ftp.Password = "secret";
    ftp.Connect("");
    ftp.ReadFeatures();
    EXPECT_EQ(ftp.OffersUtf8, c.utf8);
    EXPECT_EQ(ftp.OffersMlst, c.mlst);
    // The connection goes on with the next command and its own reply.
    EXPECT_EQ(ftp.CurrentDir(), "/");
    bool refusal_logged = false;
    for (const std::string& line : client.Log->LinesAt(llInfo))
      refusal_logged = refusal_logged || line.find("OPTS UTF8 ON") != std::string::npos;
    EXPECT_EQ(refusal_logged, c.refusal_logged);
    // The client is dropped before WaitForScripts, because the script ends only after
    // WaitForControlClose.
    client.Socket.reset();
    server.WaitForScripts();
    EXPECT_THAT(server.Errors(), ::testing::IsEmpty());
    std::vector<std::string> commands = server.Commands();
    // Login sends USER then PASS first, so those two are dropped before comparing with c.commands.
    commands.erase(commands.begin(), commands.begin() + 2);  // USER, PASS
    EXPECT_THAT(commands, ElementsAreArray(c.commands));
  }
}

}  // namespace
}  // namespace quillmar
