// FTPS trust and failure paths: which certificates are taken (verified, pinned, changed), a
// server without TLS, a server that stalls the handshake, a transfer cancelled under TLS, and a
// download cut off without close notify.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ftp/blocking.h"
#include "ftp/channel_errors.h"
#include "ftp/ftp_socket.h"
#include "ftp/tls_certificate.h"
#include "integration/ftp_session.h"
#include "support/child_process.h"
#include "support/fault_server.h"
#include "support/pyftpd_tls_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/vsftpd_server.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

const std::string kOtherFingerprint = "SHA256:" + std::string(64, '0');

// The outcome of one login: empty when it worked, else the rejection.
std::optional<ECertificateRejected> TryLogin(TFtpSession& session, const TTestFtpServer& server,
                                             const std::string& host) {
  // The host is given separately from the server so that a name other than the certificate's can
  // be tried. Only ECertificateRejected becomes a result; any other exception reaches the caller.
  session.ftp->UseTls = true;
  session.ftp->SetPeer(host + ":" + std::to_string(server.port()));
  session.ftp->User = server.user();
  session.ftp->Password = server.password();
  try {
    session.ftp->Connect("");
  } catch (const ECertificateRejected& rejected) {
    return rejected;
  }
  return std::nullopt;
}

std::string Uppercase(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values,
  // which it does not accept.
  for (char& ch : text)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// "SHA256:AB:CD:..." as other tools print it.
std::string WithColons(const std::string& fingerprint) {
  // substr(7) drops the seven-character "SHA256:" prefix; each pair of hex digits is uppercased
  // and joined by colons, so "SHA256:ab12cd" becomes "SHA256:AB:12:CD".
  const std::string hex = fingerprint.substr(7);
  std::string text = "SHA256:";
  for (std::size_t i = 0; i < hex.size(); i += 2)
    text += (i ? ":" : "") + Uppercase(hex.substr(i, 2));
  return text;
}

TEST(FtpsTrustTest, ASelfSignedCertificateIsTakenOnlyWhenPinned) {
  std::string reason;
  const std::unique_ptr<TVsftpdServer> tls_server = StartTlsVsftpd({}, reason);
  if (!tls_server)
    GTEST_SKIP() << reason;
  const TVsftpdServer& server = *tls_server;
  const std::string fingerprint = server.CertificateFingerprint();

  struct TCase {
    const char* Name;
    std::string Pin;
    bool Accepted;
  };
  // With no pin the self-signed certificate is refused; the exact fingerprint or its colon form is
  // taken; a different pin is refused as a changed certificate.
  const TCase cases[] = {
      {"unknown", "", false},
      {"pinned", fingerprint, true},
      {"pinned as other tools print it", WithColons(fingerprint), true},
      {"changed", kOtherFingerprint, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFtpSession session;
    session.ftp->PinnedFingerprint = c.Pin;
    const std::optional<ECertificateRejected> rejected = TryLogin(session, server, "127.0.0.1");
    // !rejected is true exactly when the login worked, which must match the case's Accepted.
    EXPECT_EQ(!rejected, c.Accepted) << session.Protocol();
    if (!rejected) {
      // An accepted login must go on to a working session that reports the root as its directory.
      EXPECT_EQ(session.ftp->CurrentDir(), "/");
      continue;
    }
    // Refused after the handshake, before the user name went out, and the connection is gone.
    EXPECT_THAT(session.Protocol(), Not(HasSubstr("USER")));
    EXPECT_FALSE(session.ftp->Connected);
    // A rejection carries the certificate's details, so the refusal can show what was presented.
    const TCertificateInfo& info = rejected->Certificate;
    EXPECT_EQ(info.Fingerprint, fingerprint);
    EXPECT_EQ(info.Subject, "CN=localhost");
    EXPECT_THAT(info.ValidFrom, ::testing::MatchesRegex("20[0-9][0-9]-[0-9-]+ [0-9:]+"));
    EXPECT_FALSE(info.Problem.empty());
    EXPECT_THAT(rejected->what(), HasSubstr(fingerprint));
    // Changed() is true only when a pin was set and the certificate differs from it; an unknown
    // certificate is not a change.
    EXPECT_EQ(rejected->Changed(), !c.Pin.empty());
    if (!c.Pin.empty())
      EXPECT_THAT(rejected->what(), HasSubstr(c.Pin));
    else
      EXPECT_THAT(info.Problem, HasSubstr("selbst signiert"));
  }
}

// The environment variable of the test CA, set for one scope.
class TCaFileVariable {
 public:
  // An empty value leaves the variable alone, but the destructor unsets it either way, so no case
  // inherits it from the one before.
  explicit TCaFileVariable(const std::string& value) {
    if (!value.empty())
      ::setenv("QUILLMAR_CA_FILE", value.c_str(), 1);
  }
  ~TCaFileVariable() { ::unsetenv("QUILLMAR_CA_FILE"); }
};

TEST(FtpsTrustTest, ACertificateOfAKnownAuthorityIsCheckedAgainstTheServerName) {
  const std::string reason = TPyftpdTlsServer::SkipReason();
  if (!reason.empty())
    GTEST_SKIP() << reason;
  TPyftpdTlsServer server;
  const std::string ca = server.CaFile().string();

  struct TCase {
    const char* Name;
    std::string Host;
    std::string CaFile;      // the connection's CaFile
    std::string CaVariable;  // QUILLMAR_CA_FILE
    std::string Pin;
    bool Accepted;
    const char* Problem;  // part of the reason when refused
  };
  const TCase cases[] = {
      {"verified through CaFile", "localhost", ca, "", "", true, ""},
      {"verified through the variable", "localhost", "", ca, "", true, ""},
      {"verified and pinned", "localhost", ca, "", server.CertificateFingerprint(), true, ""},
      {"wrong name", "127.0.0.1", ca, "", "", false, "Adresse \u201E127.0.0.1\u201C"},
      {"authority unknown to the system", "localhost", "", "", "", false, "Aussteller"},
      {"verified but another one pinned", "localhost", ca, "", kOtherFingerprint, false,
       "ge\u00E4ndert"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Constructed before the session and destroyed after it, so the variable is set for the whole
    // login of this case.
    TCaFileVariable variable(c.CaVariable);
    TFtpSession session;
    session.ftp->CaFile = c.CaFile;
    session.ftp->PinnedFingerprint = c.Pin;
    const std::optional<ECertificateRejected> rejected = TryLogin(session, server, c.Host);
    EXPECT_EQ(!rejected, c.Accepted) << session.Protocol() << server.LogText();
    if (rejected) {
      EXPECT_THAT(rejected->Certificate.Problem, HasSubstr(c.Problem));
      EXPECT_THAT(session.Protocol(), Not(HasSubstr("USER")));
      continue;
    }
    // The data connections work too, in both modes; in active mode this server connects as
    // soon as it gets PORT.
    try {
      // Each mode uploads a note, lists it and checks it on the server's disk, so the second round
      // overwrites the first.
      for (const bool passive : {true, false}) {
        session.ftp->SetPassive(passive);
        session.ftp->StoreText("note.txt", passive ? "passive" : "active");
        EXPECT_THAT(session.ftp->List("", ""), HasSubstr("note.txt"));
        EXPECT_EQ(ReadWholeFile(server.root() / "note.txt"), passive ? "passive" : "active");
      }
      // pyftpdlib does not insist, but the session is resumed all the same.
      EXPECT_THAT(session.Protocol(), HasSubstr("TLS data connection TLSv1.3, session resumed"));
      EXPECT_THAT(session.Protocol(), Not(::testing::ContainsRegex("data connection [^\n]*new")));
      // Inside the try, so an exception from any transfer or from Quit is reported with both logs
      // and the loop goes on to the next case.
      session.ftp->Quit();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what() << "\n" << session.Protocol() << server.LogText();
    }
  }
}

// An unreadable CaFile throws ESocketsError, which TryLogin does not catch, so it arrives at this
// catch before any USER is sent.
TEST(FtpsTrustTest, AnUnreadableCaFileStopsBeforeTheLogin) {
  const std::string reason = TPyftpdTlsServer::SkipReason();
  if (!reason.empty())
    GTEST_SKIP() << reason;
  TPyftpdTlsServer server;
  TFtpSession session;
  session.ftp->CaFile = "/nonexistent/ca.pem";
  try {
    TryLogin(session, server, "localhost");
    FAIL() << "logged in without a trust store";
  } catch (const ESocketsError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Zertifikatsdatei \u201E/nonexistent/ca.pem\u201C"));
  }
  EXPECT_FALSE(session.ftp->Connected);
  EXPECT_THAT(session.Protocol(), Not(HasSubstr("USER")));
}

TEST(FtpsTrustTest, AServerWithoutTlsNeverGetsTheUserName) {
  // The scripted server refuses AUTH TLS with 500 and then only waits for the client to close the
  // control connection.
  TFaultServer server([](TFaultSession& s) {
    s.Send("220 Plain only\r\n");
    s.Expect("AUTH TLS", "500 AUTH not understood");
    s.WaitForControlClose();
  });
  TFtpSession session;
  session.ftp->UseTls = true;
  session.ftp->SetPeer(server.HostAndPort());
  session.ftp->User = "user";
  session.ftp->Password = "secret-password";
  try {
    // With UseTls set, the client must give up after the refusal instead of going on in plain
    // text; the error names both the reason and the server's reply.
    session.ftp->Connect("");
    FAIL() << "connected without TLS";
  } catch (const ESocketsError& error) {
    EXPECT_THAT(error.what(), HasSubstr("keine verschl\u00FCsselte Verbindung"));
    EXPECT_THAT(error.what(), HasSubstr("500 AUTH not understood"));
  }
  // Waits for the script to end so that the command list is complete: only AUTH TLS arrived, no
  // USER or PASS.
  server.WaitForScripts();
  EXPECT_THAT(server.Commands(), ElementsAre("AUTH TLS"));
  EXPECT_FALSE(session.ftp->Connected);
}

// The scripted TLS server of tls_fault_server.py in one of its modes.
class TTlsFaultServer {
 public:
  explicit TTlsFaultServer(const std::string& mode) {
    // A fresh self-signed certificate per server; its fingerprint lets a test pin exactly this
    // certificate.
    const TCertificateFiles files = MakeSelfSignedCertificate(dir_.path(), "server");
    fingerprint_ = files.Fingerprint;
    process_ = std::make_unique<TChildProcess>(
        std::vector<std::string>{
            "/usr/bin/python3", std::string(QUILLMAR_TEST_SUPPORT_DIR) + "/tls_fault_server.py",
            mode, files.Certificate.string(), files.Key.string(), Record().string()},
        (dir_.path() / "server.log").string(), true);
    // Waits up to 20 seconds for the child to report the port it listens on.
    port_ = process_->ReadPort(std::chrono::seconds(20));
  }
  std::string HostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& Fingerprint() const { return fingerprint_; }
  // Every line the server received in clear text, once it is done with them.
  std::string ClearText() const { return ReadWholeFile(Record()); }
  std::string LogText() const { return ReadWholeFile(dir_.path() / "server.log"); }

 private:
  fs::path Record() const { return dir_.path() / "clear.txt"; }

  // Declared before process_, so the directory is destroyed after the child process whose
  // certificate, log and record live in it.
  TTempDir dir_{"quillmar-tls-fault"};
  std::unique_ptr<TChildProcess> process_;
  std::string fingerprint_;
  int port_ = 0;
};

// Both the hook and the cancel state are reset in TearDown, so a test that fails midway does not
// leave them behind for later tests.
class FtpsFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = TPyftpdTlsServer::SkipReason();
    if (!reason.empty())
      GTEST_SKIP() << reason;
  }
  void TearDown() override {
    SetBlockingHook({});
    ResetBlockingCancel();
  }
};

// A handshake the server never answers ends by a cancel ("Interrupted") or by the inactivity
// limit, promptly either way.
TEST_F(FtpsFaultTest, AStalledHandshakeEndsByCancelOrInactivity) {
  struct TCase {
    const char* Name;
    bool Cancel;
    const char* Message;
  };
  const TCase cases[] = {
      {"cancel", true, "Interrupted"},
      {"inactivity limit", false, "Zeit\u00FCberschreitung"},
  };
  // Saved so that the case which lowers the limit can restore it.
  const std::chrono::milliseconds saved_limit = InactivityTimeout();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsFaultServer server("silent");
    TFtpSession session;
    session.ftp->UseTls = true;
    session.ftp->SetPeer(server.HostAndPort());
    session.ftp->User = "user";
    session.ftp->Password = "secret-password";
    const auto stop_at = Clock::now() + std::chrono::milliseconds(300);
    if (c.Cancel) {
      // The hook runs during blocking calls; once 300 ms have passed it cancels the blocking call.
      SetBlockingHook([&] {
        if (Clock::now() >= stop_at)
          WSACancelBlockingCall();
      });
    } else {
      SetInactivityTimeout(std::chrono::milliseconds(300));
    }
    try {
      session.ftp->Connect("");
      ADD_FAILURE() << "the handshake completed";
    } catch (const ESocketsError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.Message));
    }
    // Restored before the checks, so the next case and later tests start with the normal limit, no
    // hook and no pending cancel.
    SetInactivityTimeout(saved_limit);
    SetBlockingHook({});
    ResetBlockingCancel();
    // Either way the failure must come within a second of the 300 ms mark rather than wait for a
    // longer limit.
    EXPECT_LT(Clock::now() - stop_at, std::chrono::seconds(1));
    EXPECT_FALSE(session.ftp->Connected);
    // Destroying the socket closes the connection; the server writes its record only once done, so
    // the loop polls for up to five seconds.
    session.ftp.reset();
    // What went over the wire in clear text was the request for TLS, nothing else.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (server.ClearText().empty() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server.ClearText(), "AUTH TLS\n");
  }
}

TEST_F(FtpsFaultTest, ADownloadWithoutCloseNotifyFailsAndKeepsTheLocalFile) {
  TTlsFaultServer server("drop");
  TTempDir local("quillmar-local");
  const fs::path target = local.path() / "kept.bin";
  WriteWholeFile(target, "the old content");
  TFtpSession session;
  session.ftp->UseTls = true;
  // Pinning the fault server's self-signed certificate lets the login succeed, so the failure
  // comes from the cut-off download.
  session.ftp->PinnedFingerprint = server.Fingerprint();
  session.ftp->SetPeer(server.HostAndPort());
  session.ftp->User = "user";
  session.ftp->Password = "secret-password";
  session.ftp->Connect("");
  session.ftp->SetPassive(true);
  try {
    session.ftp->Retrieve(target.string(), "cut.bin");
    FAIL() << "a download without close notify counted as complete\n" << session.Protocol();
  } catch (const ESocketsError& error) {
    // The cut-off data stream must fail as a missing close notify rather than count as the end of
    // the file.
    EXPECT_THAT(error.what(), HasSubstr("close notify"));
  }
  // The old content must survive, so a failed download must not leave the target overwritten.
  EXPECT_EQ(ReadWholeFile(target), "the old content");
  // Apart from the request for TLS, nothing went over the wire in clear text.
  EXPECT_EQ(server.ClearText(), "AUTH TLS\n");
}

// A transfer throttled by the server, cancelled once data flows, in both modes.
class FtpsCancelTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    TVsftpdServer::TOptions options;
    // A limit of 256 * 1024 = 262144 bytes per second makes a 4 MiB transfer last about 16
    // seconds, ample time to cancel it midway.
    options.MaxRate = 256 * 1024;
    std::string reason;
    server_ = StartTlsVsftpd(options, reason);
    if (!server_)
      GTEST_SKIP() << reason;
    session_.LoginOverTls(*server_, GetParam());
    ftp().SetTransferType(ttBinary);
    // Cancelled as soon as some data has moved.
    ftp().OnProgress = [this](TFtpSocket&, std::int64_t bytes) {
      // Fires once, after more than 32 * 1024 bytes: it records the time and cancels; the check on
      // cancelled_at_ stops later progress calls from cancelling again.
      if (bytes > 32 * 1024 && !cancelled_at_) {
        cancelled_at_ = Clock::now();
        WSACancelBlockingCall();
      }
    };
  }
  void TearDown() override {
    ResetBlockingCancel();
    if (HasFailure() && server_)
      std::cout << session_.Protocol() << server_->LogText();
  }

  // The transfer must fail with "Interrupted" within a second of the cancel.
  void ExpectPromptInterruption(const std::function<void()>& transfer) {
    try {
      transfer();
      FAIL() << "the transfer was not cancelled";
    } catch (const ESocketsError& error) {
      EXPECT_THAT(error.what(), HasSubstr("Interrupted"));
    }
    // ASSERT returns before the optional could be dereferenced while empty.
    ASSERT_TRUE(cancelled_at_);
    EXPECT_LT(Clock::now() - *cancelled_at_, std::chrono::seconds(1));
  }

  TFtpSocket& ftp() { return *session_.ftp; }

  std::unique_ptr<TVsftpdServer> server_;
  TFtpSession session_;
  TTempDir local_{"quillmar-local"};
  std::optional<Clock::time_point> cancelled_at_;
};

TEST_P(FtpsCancelTest, ADownloadEndsPromptlyAndKeepsTheLocalFile) {
  // 4 << 20 = 4194304 bytes, about 16 seconds at the server's limit.
  WriteWholeFile(server_->local_home() / "big.bin", TestBytes(4 << 20));
  const fs::path target = local_.path() / "big.bin";
  WriteWholeFile(target, "the old content");
  ExpectPromptInterruption([&] { ftp().Retrieve(target.string(), "big.bin"); });
  // The cancelled download must not have replaced the existing local file.
  EXPECT_EQ(ReadWholeFile(target), "the old content");
}

TEST_P(FtpsCancelTest, AnUploadEndsPromptly) {
  const fs::path source = local_.path() / "big.bin";
  WriteWholeFile(source, TestBytes(4 << 20));
  ExpectPromptInterruption([&] { ftp().Store(source.string(), "big.bin"); });
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpsCancelTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Bool() yields false and true, named "Active" and "Passive".
                           return info.param ? std::string("Passive") : std::string("Active");
                         });

}  // namespace
}  // namespace quillmar::testing
