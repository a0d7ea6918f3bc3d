// Symbolic links in real listings: vsftpd shows them with their targets, which often hold a
// slash. The entries after such a line keep their own directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "container/link_list.h"
#include "ftp/ftp_file.h"
#include "ftp/ftp_socket.h"
#include "ftp/listing_parser.h"
#include "integration/ftp_session.h"
#include "support/ftp_servers.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

class FtpLinkListingTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const std::string reason = ServerSkipReason(TServerKind::Vsftpd);
    if (!reason.empty())
      GTEST_SKIP() << reason;
    server_ = StartServer(TServerKind::Vsftpd);
    const fs::path home = server_->local_home();
    fs::create_directories(home / "img");
    fs::create_symlink("/var/www/shared/current", home / "current");
    fs::create_symlink("../../etc/", home / "img" / "up");
    WriteWholeFile(home / "index.html", "1");
    WriteWholeFile(home / "zz_last.html", "2");
    WriteWholeFile(home / "img" / "logo.png", "3");
    session_.Login(*server_, server_->password());
    session_.ftp->SetPassive(GetParam());
  }

  // "Dir|Name" of every file entry of a listing.
  static std::vector<std::string> Files(const std::string& text, bool recursive) {
    TLinkList list;
    ParseListingText(text, list, Now(), recursive);
    std::vector<std::string> files;
    for (const TFtpFile* file : list.Nodes<TFtpFile>()) {
      if (!file->IsDir)
        files.push_back(file->Dir + "|" + file->Name);
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  std::unique_ptr<TTestFtpServer> server_;
  TFtpSession session_;
};

TEST_P(FtpLinkListingTest, LinkTargetsWithSlashesAreNoSectionHeaders) {
  const std::string home = server_->remote_home();
  const std::string tree = session_.ftp->List(home, "-laR");
  ASSERT_THAT(tree, ::testing::HasSubstr("current -> /var/www/shared/current"));
  // vsftpd heads even the first section when a path is listed.
  EXPECT_THAT(
      Files(tree, true),
      ::testing::ElementsAre(home + "/img|logo.png", home + "|index.html", home + "|zz_last.html"))
      << tree;

  const std::string img = session_.ftp->List(home + "/img", "-la");
  EXPECT_THAT(Files(img, false), ::testing::ElementsAre("|logo.png")) << img;
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpLinkListingTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

}  // namespace
}  // namespace quillmar::testing
