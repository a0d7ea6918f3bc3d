// The FTP client over explicit TLS against vsftpd: login, listings and byte-exact transfers in
// both data connection modes, with TLS 1.2 only and with TLS 1.3, the session of the control
// connection reused on every data connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "ftp/channel_errors.h"
#include "ftp/ftp_socket.h"
#include "ftp/tls_certificate.h"
#include "integration/ftp_session.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/vsftpd_server.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One TLS configuration: whether the server allows TLS 1.3 or only 1.2, and the data connection
// mode.
struct TTlsSetup {
  bool AllowTls13;
  bool Passive;
};

// Gives instance names such as "Tls12Active" or "Tls13Passive".
std::string TlsSetupName(const ::testing::TestParamInfo<TTlsSetup>& info) {
  return std::string(info.param.AllowTls13 ? "Tls13" : "Tls12") +
         (info.param.Passive ? "Passive" : "Active");
}

class FtpsVsftpdTest : public ::testing::TestWithParam<TTlsSetup> {
 protected:
  void SetUp() override {
    TVsftpdServer::TOptions options;
    options.AllowTls13 = GetParam().AllowTls13;
    std::string reason;
    server_ = StartTlsVsftpd(options, reason);
    // StartTlsVsftpd returns null together with a reason when TLS vsftpd cannot run here.
    if (!server_)
      GTEST_SKIP() << reason;
    // Pins the server's certificate, logs in, sets the mode and changes into the home.
    session_.LoginOverTls(*server_, GetParam().Passive);
  }

  void TearDown() override {
    if (HasFailure() && server_) {
      std::cout << "--- protocol\n"
                << session_.Protocol() << "--- server log\n"
                << server_->LogText() << std::endl;
    }
  }

  TFtpSocket& ftp() { return *session_.ftp; }
  fs::path Home() const { return server_->local_home(); }

  std::unique_ptr<TVsftpdServer> server_;
  TFtpSession session_;
  TTempDir local_{"quillmar-local"};
};

TEST_P(FtpsVsftpdTest, NegotiatesTheVersionTheServerAllows) {
  const std::string version = GetParam().AllowTls13 ? "TLSv1.3" : "TLSv1.2";
  // The protocol log must name the negotiated version, the pinned fingerprint and the protected
  // data channel setup (PBSZ 0, PROT P), and never the password.
  EXPECT_THAT(session_.Protocol(), HasSubstr("4 TLS " + version + ", cipher"));
  EXPECT_THAT(session_.Protocol(), HasSubstr(server_->CertificateFingerprint()));
  EXPECT_THAT(session_.Protocol(), HasSubstr("PBSZ 0"));
  EXPECT_THAT(session_.Protocol(), HasSubstr("PROT P"));
  EXPECT_THAT(session_.Protocol(), ::testing::Not(HasSubstr(server_->password())));
}

TEST_P(FtpsVsftpdTest, TransfersFilesByteForByte) {
  // Each round re-uploads and re-downloads under the same names, overwriting the files of the
  // round before.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5} << 20}) {
    SCOPED_TRACE(size);
    const std::string bytes = TestBytes(size);
    const fs::path source = local_.path() / "up.bin";
    WriteWholeFile(source, bytes);
    ftp().SetTransferType(ttBinary);
    ftp().Store(source.string(), "file.bin");
    EXPECT_TRUE(SameBytes(bytes, ReadWholeFile(Home() / "file.bin")));
    const fs::path target = local_.path() / "down.bin";
    ftp().Retrieve(target.string(), "file.bin");
    EXPECT_TRUE(SameBytes(bytes, ReadWholeFile(target)));
  }
  // Every data connection resumed the control connection's session (vsftpd refuses one that
  // does not with 522), also after TLS 1.3 tickets arrived on earlier data connections.
  EXPECT_THAT(session_.Protocol(),
              ::testing::Not(::testing::ContainsRegex("TLS data connection [^\n]*new session")));
  // In passive mode at least one data connection line must be logged, so the absence check above
  // cannot pass just because nothing was logged.
  if (GetParam().Passive) {
    EXPECT_THAT(session_.Protocol(), HasSubstr("TLS data connection"));
  }
}

TEST_P(FtpsVsftpdTest, ListsInEveryListType) {
  fs::create_directories(Home() / "dir" / "sub");
  WriteWholeFile(Home() / "dir" / "a.txt", "a");
  WriteWholeFile(Home() / "dir" / "sub" / "b.txt", "bb");
  // Every list type must show a.txt inside "dir"; only the recursive one also reaches b.txt in
  // "dir/sub".
  for (const char* options : {"", "-la", "-laR"}) {
    SCOPED_TRACE(options);
    const std::string listing = ftp().List("dir", options);
    EXPECT_THAT(listing, HasSubstr("a.txt"));
    if (std::string(options) == "-laR") {
      EXPECT_THAT(listing, HasSubstr("b.txt"));
    }
  }
}

// All four combinations of TLS version and data connection mode.
INSTANTIATE_TEST_SUITE_P(Modes, FtpsVsftpdTest,
                         ::testing::Values(TTlsSetup{false, true}, TTlsSetup{false, false},
                                           TTlsSetup{true, true}, TTlsSetup{true, false}),
                         TlsSetupName);

}  // namespace
}  // namespace quillmar::testing
