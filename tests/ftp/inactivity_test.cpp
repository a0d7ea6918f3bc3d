// The inactivity limit: a server that stops answering or sending fails the step in time, with a
// German message, and the cancel still ends the wait at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ftp/blocking.h"
#include "ftp/channel_errors.h"
#include "ftp/ftp_socket.h"
#include "socket_test_support.h"
#include "support/fault_server.h"

namespace quillmar {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TFaultServer;
using testing::TFaultSession;
using TClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLimit{300};
constexpr const char* kTimeoutText =
    "Zeit\u00FCberschreitung: 0,3 Sekunden ohne Antwort oder Daten vom Server";

// Sets the process-wide limit for the scope.
class TScopedInactivity {
 public:
  explicit TScopedInactivity(std::chrono::milliseconds limit) : saved_(InactivityTimeout()) {
    SetInactivityTimeout(limit);
  }
  ~TScopedInactivity() { SetInactivityTimeout(saved_); }

 private:
  std::chrono::milliseconds saved_;
};

// Holds the session until the client has gone.
void Linger(TFaultSession& s) {
  s.Timeout = std::chrono::seconds(5);
  s.WaitForControlClose();
}

TEST(InactivityTest, ServerThatNeverGreetsFailsTheLoginInTime) {
  TScopedInactivity limit(kLimit);
  TFaultServer server([](TFaultSession& s) { Linger(s); });
  TFtpSocket ftp;
  ftp.SetPeer(server.HostAndPort());
  const auto start = TClock::now();
  EXPECT_EQ(MessageOf<ESocketsError>([&] { ftp.Connect(""); }), kTimeoutText);
  EXPECT_LT(TClock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(ftp.HasHandle());
  EXPECT_FALSE(ftp.Connected);
}

TEST(InactivityTest, ZeroMeansNoLimit) {
  TScopedInactivity limit(std::chrono::milliseconds(0));
  TFaultServer server([](TFaultSession& s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    s.Login();
    Linger(s);
  });
  TFtpSocket ftp;
  ftp.SetPeer(server.HostAndPort());
  ftp.Connect("");
  EXPECT_TRUE(ftp.Connected);
}

class InactivityTransferTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Modes, InactivityTransferTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// The data connection opens, some bytes come, then nothing: the download fails in time, the old
// local file stays, and the connection that stalled is given up.
TEST_P(InactivityTransferTest, StalledDataConnectionFailsTheDownload) {
  TScopedInactivity limit(kLimit);
  TFaultServer server([](TFaultSession& s) {
    s.Login();
    const std::string first = s.NextCommand();
    if (first == "PASV") {
      s.Send(s.OpenPassive() + "\r\n");
      s.Expect("RETR slow.bin", "150 Opening data connection");
      s.AcceptData();
    } else {
      s.Send("200 PORT command successful\r\n");
      s.Expect("RETR slow.bin", "150 Opening data connection");
      s.ConnectData(first);
    }
    s.SendData("first bytes");
    Linger(s);
  });
  TScratchDir dir;
  WriteFile(dir.File("slow.bin"), "old");
  TFtpSocket ftp;
  ftp.SetPeer(server.HostAndPort());
  ftp.User = "u";
  ftp.Password = "p";
  ftp.Connect("");
  ftp.SetPassive(GetParam());
  const auto start = TClock::now();
  EXPECT_EQ(MessageOf<ESocketsError>([&] { ftp.Retrieve(dir.File("slow.bin"), "slow.bin"); }),
            kTimeoutText);
  // The data step, then at most the wait for the final reply.
  EXPECT_LT(TClock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(ReadFile(dir.File("slow.bin")), "old");
  EXPECT_FALSE(ftp.Connected);
}

TEST(InactivityTest, CancelEndsTheWaitBeforeTheLimit) {
  TScopedInactivity limit(std::chrono::seconds(30));
  TFaultServer server([](TFaultSession& s) {
    s.Login();
    Linger(s);
  });
  TFtpSocket ftp;
  ftp.SetPeer(server.HostAndPort());
  ftp.Connect("");
  const auto start = TClock::now();
  TScopedHook hook([&] {
    if (TClock::now() - start > std::chrono::milliseconds(100))
      WSACancelBlockingCall();
  });
  EXPECT_EQ(MessageOf<EUnexpectedReply>([&] { ftp.CurrentDir(); }), "FTP Error: \"Interrupted\"");
  EXPECT_LT(TClock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace quillmar
