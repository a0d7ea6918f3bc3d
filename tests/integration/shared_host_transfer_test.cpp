// The FTP client against ProFTPD and Pure-FTPd, the servers of most shared web hosts, with and
// without TLS: several uploads and downloads in a row, byte for byte, and a listing between
// them. With TLS, ProFTPD refuses a data connection that does not resume a session of the
// control connection's (425), and a TLS 1.3 session resumes only once, so each transfer must
// offer one the server still takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "ftp/ftp_socket.h"
#include "integration/ftp_session.h"
#include "support/ftp_servers.h"
#include "support/temp_dir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

struct TTransferSetup {
  TServerKind Kind;
  bool Tls;
  bool AllowTls13;
  bool Passive;
};

std::string TransferSetupName(const ::testing::TestParamInfo<TTransferSetup>& info) {
  const TTransferSetup& p = info.param;
  return ServerKindName(p.Kind) + (p.Tls ? (p.AllowTls13 ? "Tls13" : "Tls12") : "Plain") +
         (p.Passive ? "Passive" : "Active");
}

std::vector<TTransferSetup> TransferSetups() {
  std::vector<TTransferSetup> setups;
  for (const bool passive : {true, false}) {
    for (const TServerKind kind : {TServerKind::Proftpd, TServerKind::PureFtpd}) {
      setups.push_back({kind, false, true, passive});
      setups.push_back({kind, true, true, passive});
    }
    setups.push_back({TServerKind::Proftpd, true, false, passive});
  }
  return setups;
}

class SharedHostTransferTest : public ::testing::TestWithParam<TTransferSetup> {
 protected:
  void SetUp() override {
    const TTransferSetup& p = GetParam();
    const std::string reason = p.Tls ? TlsServerSkipReason(p.Kind) : ServerSkipReason(p.Kind);
    if (!reason.empty())
      GTEST_SKIP() << reason;
    if (p.Tls) {
      TTlsServer made = StartTlsServer(p.Kind, p.AllowTls13);
      server_ = std::move(made.Server);
      ftp().UseTls = true;
      ftp().PinnedFingerprint = made.Fingerprint;
    } else {
      server_ = StartServer(p.Kind);
    }
    session_.Login(*server_, server_->password());
    ftp().SetPassive(p.Passive);
    ftp().SetTransferType(ttBinary);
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

  std::unique_ptr<TTestFtpServer> server_;
  TFtpSession session_;
  TTempDir local_{"quillmar-local"};
};

TEST_P(SharedHostTransferTest, UploadsAndDownloadsInARowKeepEveryByte) {
  // Uploads back to back first: after an upload, a TLS 1.3 server sends no new ticket.
  const std::size_t sizes[] = {1, 0, 70000, 3 << 20};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE("upload of " + std::to_string(size));
    const fs::path source = local_.path() / ("up-" + std::to_string(size));
    WriteWholeFile(source, TestBytes(size));
    ftp().Store(source.string(), "file-" + std::to_string(size) + ".bin");
    EXPECT_TRUE(SameBytes(TestBytes(size),
                          ReadWholeFile(Home() / ("file-" + std::to_string(size) + ".bin"))));
  }
  EXPECT_THAT(ftp().List("", "-la"), HasSubstr("file-70000.bin"));
  // Then downloads and uploads alternating.
  for (const std::size_t size : sizes) {
    SCOPED_TRACE("download of " + std::to_string(size));
    const fs::path target = local_.path() / ("down-" + std::to_string(size));
    // A listing and a text upload switch to ASCII.
    ftp().SetTransferType(ttBinary);
    ftp().Retrieve(target.string(), "file-" + std::to_string(size) + ".bin");
    EXPECT_TRUE(SameBytes(TestBytes(size), ReadWholeFile(target)));
    ftp().StoreText("again-" + std::to_string(size) + ".txt", "again");
    EXPECT_EQ(ReadWholeFile(Home() / ("again-" + std::to_string(size) + ".txt")), "again");
  }

  EXPECT_THAT(session_.Protocol(), Not(ContainsRegex("\n2 425 ")));
  // Pure-FTPd resumes no session on a data connection and asks for none.
  if (GetParam().Tls && GetParam().Kind == TServerKind::Proftpd) {
    EXPECT_THAT(server_->LogText(), Not(HasSubstr("did not reuse")));
    EXPECT_THAT(server_->LogText(), HasSubstr("client reused TLS session for data connection"));
    if (GetParam().Passive) {
      EXPECT_THAT(session_.Protocol(), Not(ContainsRegex("TLS data connection [^\n]*new session")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SharedHostTransferTest, ::testing::ValuesIn(TransferSetups()),
                         TransferSetupName);

}  // namespace
}  // namespace quillmar::testing
