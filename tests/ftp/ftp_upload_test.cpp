// Transfers through TFtpConnection. Atomic uploads: the live file changes only by the rename,
// whatever the server refuses, and a cancel at any step leaves a complete file under the live
// name. Direct uploads and downloads that fail leave nothing half done on either side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ftp/blocking.h"
#include "ftp/ftp_connection.h"
#include "log/recording_logger.h"
#include "remote/remote_error.h"
#include "support/temp_dir.h"
#include "support/tiny_ftp.h"

namespace quillmar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

class FtpUploadTest : public ::testing::Test {
 protected:
  TFtpOptions Options(TTinyFtp& server) {
    TFtpOptions options;
    options.Server = server.HostAndPort();
    options.User = "web";
    options.Password = "secret";
    options.Passive = true;
    options.Session.Logger = &log_;
    options.Session.Cancel = &cancel_;
    return options;
  }

  TFtpConnection& Open(TTinyFtp& server) {
    connection_ = std::make_unique<TFtpConnection>(Options(server));
    connection_->Open();
    return *connection_;
  }

  TUploadJob Job(const std::string& name, const std::string& content, int mode = -1) {
    const std::filesystem::path path = local_.path() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    TUploadJob job;
    job.LocalPath = path.string();
    job.RemoteDir = "/";
    job.Name = name;
    job.Exists = mode >= 0;
    job.Mode = mode;
    return job;
  }

  std::string LogText() const {
    std::string text;
    for (const std::string& line : log_.Lines())
      text += line + "\n";
    return text;
  }

  // The commands the server got that start with `prefix`, in order.
  static std::vector<std::string> CommandsStartingWith(TTinyFtp& server,
                                                       const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& command : server.Commands()) {
      if (command.starts_with(prefix))
        found.push_back(command);
    }
    return found;
  }

  // Commands after the login, verbs only.
  static std::vector<std::string> Verbs(TTinyFtp& server) {
    std::vector<std::string> verbs;
    for (const std::string& command : server.Commands()) {
      const std::string verb = command.substr(0, command.find(' '));
      if (verb != "USER" && verb != "PASS" && verb != "TYPE" && verb != "PASV" && verb != "QUIT" &&
          verb != "FEAT")
        verbs.push_back(verb);
    }
    return verbs;
  }

  TBlockingDeadline deadline_{std::chrono::seconds(20)};
  TRecordingLogger log_;
  std::atomic<bool> cancel_{false};
  TTempDir local_{"quillmar-upload"};
  std::unique_ptr<TFtpConnection> connection_;
};

struct TAtomicCase {
  const char* Name;
  void (*Setup)(TTinyFtp&);
  bool Replaced;                   // the target holds the new content afterwards
  const char* LogLine;             // part of a line logged, or ""
  std::vector<std::string> Verbs;  // the commands after the login, verbs only
  int Mode = -1;                   // the old file's listed permission bits
  int FinalMode = -1;              // the target's permission bits afterwards
};

class FtpAtomicUploadTest : public FtpUploadTest,
                            public ::testing::WithParamInterface<TAtomicCase> {};

TEST_P(FtpAtomicUploadTest, TheLiveFileIsOldOrNewAndNoTemporaryNameStays) {
  const TAtomicCase& c = GetParam();
  TTinyFtp server;
  server.AddFile("/page.html", "old page");
  if (c.Mode >= 0)
    server.SetMode("/page.html", c.Mode);
  c.Setup(server);
  TUploadJob job = Job("page.html", "the new page, longer", c.Mode);
  job.Exists = true;

  try {
    Open(server).Upload(job);
    EXPECT_TRUE(c.Replaced);
  } catch (const ERemoteError& error) {
    EXPECT_FALSE(c.Replaced) << error.what();
  }
  connection_->Disconnect(true);

  EXPECT_EQ(server.Stored("/page.html"), c.Replaced ? "the new page, longer" : "old page");
  EXPECT_THAT(server.Paths(), ElementsAre("/page.html"));
  EXPECT_EQ(Verbs(server), c.Verbs);
  EXPECT_THAT(LogText(), HasSubstr(c.LogLine));
  if (c.FinalMode >= 0) {
    EXPECT_EQ(server.Mode("/page.html"), c.FinalMode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpAtomicUploadTest,
    ::testing::Values(
        TAtomicCase{"Renames", [](TTinyFtp&) {}, true, "", {"STOR", "RNFR", "RNTO"}},
        // The old file moves aside, the new one takes its name, then the old one goes.
        TAtomicCase{"NoRenameOntoExisting",
                    [](TTinyFtp& s) { s.RefuseRenameOntoExisting(); },
                    true,
                    "Der Server benennt nicht auf die vorhandene Datei /page.html um",
                    {"STOR", "RNFR", "RNTO", "RNFR", "RNTO", "RNFR", "RNTO", "DELE"}},
        // Another run deleted the temporary copy between RNFR and RNTO: the old file, moved
        // aside for the second try, comes back.
        TAtomicCase{"TemporaryCopyVanishes",
                    [](TTinyFtp& s) { s.VanishAfterFirstRenameFrom(); },
                    false,
                    "Die alte Fassung steht wieder unter /page.html",
                    {"STOR", "RNFR", "RNTO", "RNFR", "RNTO", "RNFR", "RNFR", "RNTO", "DELE"}},
        // RNTO goes with RNFR; its reply is read before DELE.
        TAtomicCase{"NoRenameAtAll",
                    [](TTinyFtp& s) { s.Refuse("RNFR"); },
                    true,
                    "Der Server kann keine Dateien umbenennen: /page.html wird direkt hochgeladen",
                    {"STOR", "RNFR", "RNTO", "DELE", "STOR"}},
        TAtomicCase{"BreaksOff",
                    [](TTinyFtp& s) { s.FailUploadAfterData("*"); },
                    false,
                    "Unvollst\u00E4ndige Datei auf dem Server gel\u00F6scht",
                    {"STOR", "DELE"}},
        TAtomicCase{"DotNamesRefused",
                    [](TTinyFtp& s) { s.RefuseDotNames(); },
                    true,
                    "Der Server lehnt Namen mit einem Punkt am Anfang ab (553 Prohibited file "
                    "name.)",
                    {"STOR", "STOR", "RNFR", "RNTO"}},
        TAtomicCase{"OverwriteButNoCreate",
                    [](TTinyFtp& s) { s.RefuseCreate(); },
                    true,
                    "Der Server l\u00E4sst in / keine tempor\u00E4re Datei anlegen",
                    {"STOR", "STOR", "STOR"}},
        TAtomicCase{"KeepsAPrivateMode",
                    [](TTinyFtp&) {},
                    true,
                    "",
                    {"STOR", "SITE", "RNFR", "RNTO"},
                    0600,
                    0600},
        // Without SITE CHMOD a private file goes directly, so it never becomes readable.
        TAtomicCase{"NoChmodPrivateMode",
                    [](TTinyFtp& s) { s.Refuse("SITE"); },
                    true,
                    "Der Server lehnt SITE CHMOD ab (550 Refused.)",
                    {"STOR", "SITE", "DELE", "STOR"},
                    0600,
                    0600},
        TAtomicCase{"NoChmodReadableMode",
                    [](TTinyFtp& s) { s.Refuse("SITE"); },
                    true,
                    "Der Server lehnt SITE CHMOD ab",
                    {"STOR", "SITE", "RNFR", "RNTO"},
                    0644,
                    0644}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FtpUploadTest, RefusalsAreLearnedOncePerConnection) {
  TTinyFtp server;
  server.RefuseDotNames();
  server.Refuse("SITE");
  TFtpConnection& ftp = Open(server);
  for (const std::string name : {"a.cfg", "b.cfg"}) {
    server.AddFile("/" + name, "old");
    server.SetMode("/" + name, 0600);
    ftp.Upload(Job(name, "new " + name, 0600));
  }
  ftp.Upload(Job("c.txt", "new file"));
  connection_->Disconnect(true);

  EXPECT_THAT(server.Paths(), ElementsAre("/a.cfg", "/b.cfg", "/c.txt"));
  EXPECT_EQ(server.Mode("/b.cfg"), 0600);
  const std::vector<std::string> stors = CommandsStartingWith(server, "STOR");
  ASSERT_EQ(stors.size(), 5u);
  EXPECT_THAT(stors[0], StartsWith("STOR /.quillmar-"));
  EXPECT_THAT(stors[1], StartsWith("STOR /quillmar-"));
  EXPECT_EQ(stors[2], "STOR /a.cfg");
  EXPECT_EQ(stors[3], "STOR /b.cfg") << "known: no SITE CHMOD, so a private file goes directly";
  EXPECT_THAT(stors[4], StartsWith("STOR /quillmar-")) << "known: no names with a dot";
  int notes = 0;
  for (const std::string& line : log_.Lines()) {
    notes += line.starts_with("Der Server lehnt Namen mit einem Punkt") ||
             line.starts_with("Der Server lehnt SITE CHMOD ab");
  }
  EXPECT_EQ(notes, 2) << LogText();
}

// The cancel token, set from the server's thread at each step of a replacement on a server that
// does not rename onto an existing name: the live name holds a complete file afterwards, every
// other name left on the server is in the log, and the token still holds for the caller.
TEST_F(FtpUploadTest, ACancelAtAnyStepOfAReplacementRestoresAndNamesWhatStays) {
  const std::vector<std::string> steps = {"RNFR", "RNTO", "RNFR", "RNTO", "RNFR", "RNTO", "DELE"};
  for (std::size_t at = 0; at < steps.size(); ++at) {
    SCOPED_TRACE("cancel at step " + std::to_string(at + 1) + ", " + steps[at]);
    TTinyFtp server;
    server.RefuseRenameOntoExisting();
    server.AddFile("/page.html", "old page");
    cancel_ = false;
    log_.Entries.clear();
    std::size_t seen = 0;
    std::atomic<bool> fired{false};
    server.OnCommand([&](const std::string& command) {
      const std::string verb = command.substr(0, command.find(' '));
      if (fired || (verb != "RNFR" && verb != "RNTO" && verb != "DELE"))
        return;
      if (seen++ == at) {
        fired = true;
        cancel_ = true;
      }
    });
    TUploadJob job = Job("page.html", "the new page");
    job.Exists = true;

    TFtpConnection& ftp = Open(server);
    try {
      ftp.Upload(job);
    } catch (const ERemoteError& error) {
      EXPECT_EQ(error.Kind(), TRemoteErrorKind::Cancelled);
    }
    EXPECT_EQ(ThreadAbortFlag(), nullptr);
    connection_->Disconnect(true);
    server.Commands();  // waits for the sessions to end

    ASSERT_TRUE(fired);
    const std::string live = server.Stored("/page.html");
    EXPECT_TRUE(live == "old page" || live == "the new page") << live;
    for (const std::string& path : server.Paths()) {
      if (path != "/page.html") {
        EXPECT_THAT(LogText(), HasSubstr(path)) << "left behind without a word";
      }
    }
  }
}

// A direct upload the server refused leaves its copy as it was. One that breaks off after the
// server took the data leaves a truncated copy, newer than the local file, which the next
// comparison would download over the complete one: it is deleted, and the log says so.
TEST_F(FtpUploadTest, AFailedDirectUploadLeavesNoTruncatedCopy) {
  TTinyFtp server;
  server.AddFile("/kept.txt", "the server's copy");
  server.Refuse("STOR /kept.txt");
  server.FailUploadAfterData("/cut.txt");
  TFtpConnection& ftp = Open(server);
  const auto error_of = [&](TUploadJob job) {
    job.Atomic = false;
    try {
      ftp.Upload(job);
    } catch (const ERemoteError& error) {
      return error.UserText();
    }
    return std::string("OK");
  };

  EXPECT_THAT(error_of(Job("kept.txt", "new content")), HasSubstr("550"));
  EXPECT_THAT(error_of(Job("cut.txt", "new content, cut short by the server")), HasSubstr("451"));
  EXPECT_EQ(error_of(Job("fine.txt", "fine")), "OK");
  connection_->Disconnect(true);

  EXPECT_EQ(server.Stored("/kept.txt"), "the server's copy");
  EXPECT_EQ(server.Stored("/cut.txt"), "<missing>");
  EXPECT_EQ(server.Stored("/fine.txt"), "fine");
  EXPECT_THAT(CommandsStartingWith(server, "DELE"), ElementsAre("DELE /cut.txt"));
  EXPECT_THAT(LogText(),
              HasSubstr("Unvollst\u00E4ndige Datei auf dem Server gel\u00F6scht: /cut.txt"));
}

// A download that breaks off or brings another byte count than the listing named fails,
// although the server may report success; the old local file stays and no temporary file is
// left beside it.
TEST_F(FtpUploadTest, AFailedDownloadKeepsTheOldFile) {
  struct TCase {
    const char* Name;
    std::string Content;
    bool Cut;
    std::int64_t Listed;
    std::string Error;  // "" for any
  };
  const std::string target = (local_.path() / "data.txt").string();
  const TCase cases[] = {
      {"cut", std::string(64 * 1024, 'n'), true, 64 * 1024, ""},
      {"short", "short", false, 9,
       "Unvollst\u00E4ndige \u00DCbertragung: 5 von 9 Bytes empfangen: " + target},
      {"long", "longer than listed", false, 9,
       "Unvollst\u00E4ndige \u00DCbertragung: 18 von 9 Bytes empfangen: " + target},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTinyFtp server;
    server.AddFile("/data.txt", c.Content);
    if (c.Cut)
      server.CutDownload("/data.txt");
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "the old";
    TFtpConnection& ftp = Open(server);
    try {
      ftp.Download("/data.txt", target, c.Listed);
      ADD_FAILURE() << "no error";
    } catch (const ERemoteError& error) {
      if (!c.Error.empty()) {
        EXPECT_EQ(error.UserText(), c.Error);
      }
    }
    connection_->Disconnect(true);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(local_.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, ElementsAre("data.txt"));
  }
}

// A connection opened to carry files settles the binary type at the login: a server that
// refuses it fails the login, not every transfer after it.
TEST_F(FtpUploadTest, ARefusedTransferTypeFailsTheLoginOfAConnectionForTransfers) {
  TTinyFtp server;
  server.Refuse("TYPE I");
  TFtpOptions options = Options(server);
  options.Session.Transfers = true;
  TFtpConnection ftp(options);
  try {
    ftp.Open();
    ADD_FAILURE() << "no error";
  } catch (const ERemoteError& error) {
    EXPECT_EQ(error.Kind(), TRemoteErrorKind::Refused);
    EXPECT_EQ(error.UserText(), "Der Server lehnt ab: 550 Refused.");
  }
  ftp.Disconnect(false);
}

// A directory path as the engine names it ("/a/b/") goes to the server without its last slash.
TEST_F(FtpUploadTest, MakeDirSendsThePathWithoutItsLastSlash) {
  TTinyFtp server;
  TFtpConnection& ftp = Open(server);
  ftp.MakeDir("/a/");
  ftp.MakeDir("/web/images/");
  connection_->Disconnect(true);
  EXPECT_THAT(CommandsStartingWith(server, "MKD"), ElementsAre("MKD /a", "MKD /web/images"));
}

}  // namespace
}  // namespace quillmar::testing
