// The local scan over real directory trees.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "engine_fixture.h"
#include "util/file_date.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Clears the engine's list first, so each call returns only what one scan from the root finds. The
// root is passed with a trailing slash and the relative directory starts empty.
class LocalScanTest : public EngineTest {
 protected:
  std::vector<std::string> Scan() {
    engine.FileList.Clear();
    engine.ScanLocalDir(LocalRoot().string() + "/", "");
    return Paths(engine.FileList);
  }
};

TEST_F(LocalScanTest, FiltersActOnDirectoriesAndExtensionsAsConfigured) {
  for (const char* path : {"index.html", "_notes.txt", ".hidden.txt", "backup.BAK",
                           "_private/secret.txt", ".git/config", "images/logo.png",
                           "images/thumbs/t.png", "images2/x.png", "Work/plan.txt"}) {
    WriteLocal(path, "x");
  }
  struct TCase {
    const char* Name;
    std::function<void(THomeProfile&)> Setup;
    std::vector<std::string> Expected;
  };
  const std::vector<std::string> everything = {
      "index.html",  "_notes.txt", "images/logo.png", "images/thumbs/t.png", "images2/x.png",
      ".hidden.txt", "backup.BAK", "Work/plan.txt",   "_private/secret.txt", ".git/config"};
  // By default, ".git" goes as a hidden directory and "_private" by its "_" start, while files
  // starting with "." or "_" stay. Ignoring "/images/" drops "images/thumbs" as well, but not
  // "images2", because the entry names a whole directory between slashes.
  const TCase cases[] = {
      {"defaults: hidden and '_' directories go, such files stay",
       [](THomeProfile&) {},
       {"index.html", "_notes.txt", ".hidden.txt", "backup.BAK", "images/logo.png",
        "images/thumbs/t.png", "images2/x.png", "Work/plan.txt"}},
      {"no directory filters",
       [](THomeProfile& p) {
         p.IgnoreHiddenDirs = false;
         p.IgnoreDirStart = "";
       },
       everything},
      {"an ignored directory takes its subdirectories along, not its namesakes",
       [](THomeProfile& p) { p.IgnoreDirs.Add("/images/"); },
       {"index.html", "_notes.txt", ".hidden.txt", "backup.BAK", "images2/x.png", "Work/plan.txt"}},
      {"ignored subdirectory, any letter case",
       [](THomeProfile& p) { p.IgnoreDirs.Add("/IMAGES/THUMBS/"); },
       {"index.html", "_notes.txt", ".hidden.txt", "backup.BAK", "images/logo.png", "images2/x.png",
        "Work/plan.txt"}},
      {"directory start compared without letter case",
       [](THomeProfile& p) { p.IgnoreDirStart = "wo"; },
       {"index.html", "_notes.txt", ".hidden.txt", "backup.BAK", "images/logo.png",
        "images/thumbs/t.png", "images2/x.png", "_private/secret.txt"}},
      {"extensions without letter case",
       [](THomeProfile& p) { p.IgnoreExtensions.Add(".bak"); },
       {"index.html", "_notes.txt", ".hidden.txt", "images/logo.png", "images/thumbs/t.png",
        "images2/x.png", "Work/plan.txt"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // All four filters go back to their defaults before each case applies its own change, so no
    // case inherits another's setting.
    Profile().IgnoreDirs.Clear();
    Profile().IgnoreExtensions.Clear();
    Profile().IgnoreHiddenDirs = true;
    Profile().IgnoreDirStart = "_";
    c.Setup(Profile());
    EXPECT_THAT(Scan(), UnorderedElementsAreArray(c.Expected));
  }
}

// The filters' work is counted and logged, so that a site that goes online without its
// generator's "_astro" folder shows why.
TEST_F(LocalScanTest, DirectoriesLeftOutByTheFiltersAreCountedAndLogged) {
  for (const char* path :
       {"index.html", "_astro/app.js", "_vti_cnf/x", "_vti_pvt/y", "alt/z", "alt/tief/w"}) {
    WriteLocal(path, "x");
  }
  Profile().IgnoreDirStart = "_vti";
  Profile().IgnoreDirs.Add("/alt/");
  std::optional<TSyncEngine::TStepScope> step(std::in_place, engine, false);
  EXPECT_THAT(Scan(), UnorderedElementsAreArray({"index.html", "_astro/app.js"}));
  // "_vti" catches both "_vti_cnf" and "_vti_pvt", and "/alt/" catches "alt", which gives 3.
  // "alt/tief" lies under an ignored directory, is never reached and so is not counted. "_astro"
  // stays because the "_" start was replaced by "_vti".
  EXPECT_EQ(engine.SkippedLocalDirs, 3);
  EXPECT_TRUE(host.HasLogLine(
      llInfo, "3 lokale Verzeichnisse wurden durch die Filter des Profils ausgelassen"));
  engine.UpdateStatistics();
  EXPECT_EQ(host.Statistics.back().SkippedDirs, "3");
  step.reset();

  Profile().IgnoreDirs.Clear();
  Profile().IgnoreDirStart = "";
  Profile().IgnoreHiddenDirs = false;
  Scan();
  EXPECT_EQ(engine.SkippedLocalDirs, 0);
  engine.UpdateStatistics();
  // With nothing skipped the statistics field is empty text, not "0".
  EXPECT_EQ(host.Statistics.back().SkippedDirs, "");
}

TEST_F(LocalScanTest, NodesCarryTheLocalSideOnly) {
  WriteLocal("top.txt", "12345", LocalSeconds(2023, 3, 4, 10, 20, 31));
  WriteLocal("images/thumbs/t.png", "ab", LocalSeconds(2022, 1, 2, 3, 4, 6));
  Scan();
  const TFileNode* top = Find(engine.FileList, "top.txt");
  const TFileNode* deep = Find(engine.FileList, "images/thumbs/t.png");
  ASSERT_NE(top, nullptr);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(top->RelDir, "");
  EXPECT_EQ(deep->RelDir, "images/thumbs/");
  EXPECT_EQ(top->LocalSize, 5);
  // Odd seconds go down to the even second of the packed file date.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", top->LocalDate), "2023-03-04 10:20");
  // 31 seconds reads back as 30, while the deep file's even 6 stays 6. The tolerance of 1e-9 days
  // is below a tenth of a millisecond.
  EXPECT_NEAR(top->LocalDate, EncodeDate(2023, 3, 4) + EncodeTime(10, 20, 30, 0), 1e-9);
  EXPECT_NEAR(deep->LocalDate, EncodeDate(2022, 1, 2) + EncodeTime(3, 4, 6, 0), 1e-9);
  // A scan fills only the local side: the remote date, time flag, remote name and action stay at
  // their defaults.
  EXPECT_EQ(top->RemoteDate, 0.0);
  EXPECT_FALSE(top->HasTime);
  EXPECT_EQ(top->RemoteName(), "");
  EXPECT_EQ(top->Action, faNoAction);
}

TEST_F(LocalScanTest, FilesOfASubdirectoryFollowItsEntryDepthFirst) {
  WriteLocal("a/1.txt", "x");
  WriteLocal("a/b/2.txt", "x");
  WriteLocal("c/3.txt", "x");
  const std::vector<std::string> paths = Scan();
  ASSERT_EQ(paths.size(), 3u);
  // Whatever the enumeration order, a directory's files stay together.
  const auto pos = [&](const std::string& p) {
    // Gives the index in scan order; a path not found yields paths.size().
    return std::find(paths.begin(), paths.end(), p) - paths.begin();
  };
  EXPECT_EQ(std::abs(pos("a/1.txt") - pos("a/b/2.txt")), 1);
}

TEST_F(LocalScanTest, LogsEachDirectoryReadWithSlashesWhenAsked) {
  WriteLocal("images/thumbs/t.png", "x");
  WriteLocal("_skip/x.txt", "x");
  std::optional<TSyncEngine::TStepScope> step(std::in_place, engine, false);
  engine.LogLocalDirs = true;
  Scan();
  // Each directory read is logged as a root-relative path with a leading and a trailing slash.
  // "_skip" is only counted, never read, and the count line comes after all reads.
  EXPECT_THAT(host.LogLinesAt(llInfo),
              ElementsAre("Lese /", "Lese /images/", "Lese /images/thumbs/",
                          "1 lokales Verzeichnis wurde durch die Filter des Profils ausgelassen"));
  // Emptying the host log lets the second scan's lines be checked on their own.
  host.Log.clear();
  engine.LogLocalDirs = false;
  Scan();
  // The filters' count is logged in any case.
  EXPECT_THAT(host.LogLines(),
              ElementsAre(HasSubstr("1 lokales Verzeichnis wurde durch die Filter")));
  step.reset();
}

TEST_F(LocalScanTest, LinksAreFollowedButNeverIntoALoop) {
  WriteLocal("index.html", "12345");
  WriteLocal("a/inner.txt", "x");
  fs::create_symlink("index.html", LocalRoot() / "alias.html");
  fs::create_directory_symlink("..", LocalRoot() / "a" / "up");  // back to the root
  fs::create_directory_symlink("a", LocalRoot() / "b");          // the same directory again
  fs::create_symlink("nowhere", LocalRoot() / "broken");
  // The file link is listed with its target's size, 5. The link "b" lists a's file again under
  // "b/". "a/up" leads back to the root and is not followed. The broken link is not listed at all.
  const std::vector<std::string> paths = Scan();
  EXPECT_THAT(paths,
              UnorderedElementsAre("index.html", "alias.html", "a/inner.txt", "b/inner.txt"));
  EXPECT_EQ(Find(engine.FileList, "alias.html")->LocalSize, 5);
}

// A directory reached by two paths is read under each, as the web server serves it under each.
// Only a link back up the tree is refused, named at level 3 like an unreadable directory.
TEST_F(LocalScanTest, ADirectoryReachedByTwoPathsIsReadUnderEachButALoopIsNot) {
  WriteLocal("common/page.html", "x");
  fs::create_directories(LocalRoot() / "a");
  fs::create_directories(LocalRoot() / "b");
  fs::create_directory_symlink("../common", LocalRoot() / "a" / "shared");
  fs::create_directory_symlink("../common", LocalRoot() / "b" / "shared");
  fs::create_directory_symlink("..", LocalRoot() / "a" / "up");
  std::optional<TSyncEngine::TStepScope> step(std::in_place, engine, false);
  const std::vector<std::string> paths = Scan();
  step.reset();

  EXPECT_THAT(paths,
              UnorderedElementsAre("a/shared/page.html", "b/shared/page.html", "common/page.html"));
  const std::string root = LocalRoot().string() + "/";
  // Only the loop through "a/up" gives an error; the two links to "common" give none. Both the
  // refused directory and the root it leads back to are shown with a trailing slash.
  EXPECT_THAT(host.LogLinesAt(llError),
              ElementsAre("Lokales Verzeichnis \u201E" + root +
                          "a/up/\u201C f\u00FChrt in eine Schleife zur\u00FCck zu \u201E" + root +
                          "\u201C und wird nicht gelesen. F\u00FCr seine Dateien wird keine "
                          "Aktion vorgeschlagen."));
}

// Downloads killed by a signal leave ".quillmar-<12 hex>.part" files; they are no files of the
// user's. Names that only look alike are.
TEST_F(LocalScanTest, LeftoverTemporaryFilesAreDeletedAndNeverListed) {
  WriteLocal(".quillmar-3f9a0c5d7e1b.part", "half a download");
  WriteLocal("sub/.quillmar-0123456789ab.part", "another half");
  WriteLocal("sub/.quillmar-notes.txt", "mine");
  WriteLocal(".quillmar-draft.part", "mine");
  WriteLocal("page.part", "mine too");
  std::optional<TSyncEngine::TStepScope> step(std::in_place, engine, false);
  const std::vector<std::string> paths = Scan();
  step.reset();

  // Only the two names of the leftover shape, in the root and in "sub", are deleted and logged
  // with their full paths. Names of another shape are kept and listed: ".quillmar-notes.txt" lacks
  // the suffix, ".quillmar-draft.part" has no 12 hex digits, and "page.part" lacks the prefix.
  EXPECT_THAT(paths, UnorderedElementsAreArray(
                         {"sub/.quillmar-notes.txt", ".quillmar-draft.part", "page.part"}));
  EXPECT_FALSE(fs::exists(LocalRoot() / ".quillmar-3f9a0c5d7e1b.part"));
  EXPECT_FALSE(fs::exists(LocalRoot() / "sub/.quillmar-0123456789ab.part"));
  EXPECT_TRUE(fs::exists(LocalRoot() / ".quillmar-draft.part"));
  const std::string deleted = "\u00DCbrig gebliebene tempor\u00E4re Datei gel\u00F6scht: ";
  EXPECT_TRUE(
      host.HasLogLine(llInfo, deleted + LocalRoot().string() + "/.quillmar-3f9a0c5d7e1b.part"));
  EXPECT_TRUE(
      host.HasLogLine(llInfo, deleted + LocalRoot().string() + "/sub/.quillmar-0123456789ab.part"));
}

TEST_F(LocalScanTest, OnlyRegularFilesAreRead) {
  WriteLocal("page.html", "x");
  // The named pipe is no regular file, so the scan must leave it out of the list.
  ASSERT_EQ(mkfifo((LocalRoot() / "pipe").c_str(), 0600), 0);
  EXPECT_THAT(Scan(), ElementsAre("page.html"));
}

TEST_F(LocalScanTest, SizesAbove4GiBAreKept) {
  const fs::path big = LocalRoot() / "big.iso";
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate makes the file 3 GiB long without writing data. Where the file system refuses, the
  // test is skipped rather than failed.
  const bool sized = ::ftruncate(fd, 3221225472LL) == 0;
  ::close(fd);
  if (!sized)
    GTEST_SKIP() << "the file system takes no sparse file of 3 GiB";
  Scan();
  ASSERT_EQ(engine.FileList.Count, 1);
  EXPECT_EQ(engine.FileList.FirstNode()->LocalSize, 3221225472LL);
}

// Runs `check` without the privileges of root, where permissions would not apply: in a child
// process as "nobody". Returns what it returned.
bool RunUnprivileged(const fs::path& tree, const std::function<bool()>& check) {
  // Without root, permissions already apply, so check runs in this process.
  if (geteuid() != 0)
    return check();
  // Everything under the parent of tree is handed to 65534 so the child can still reach it after
  // dropping privileges.
  for (const auto& entry : fs::recursive_directory_iterator(tree.parent_path()))
    chown(entry.path().c_str(), 65534, 65534);
  chown(tree.parent_path().c_str(), 65534, 65534);
  const pid_t child = fork();
  if (child == 0) {
    // The group is dropped before the user, since once the uid is no longer root the process can
    // no longer change its group. Expectations inside check run in the child, so only its exit
    // status reports back.
    const bool ok = setgid(65534) == 0 && setuid(65534) == 0 && check();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child that is killed by a signal, or that exits with any status but 0, counts as false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LocalScanTest, AnUnreadableSubdirectoryIsLoggedAndContributesNothing) {
  WriteLocal("open/a.txt", "x");
  WriteLocal("locked/b.txt", "x");
  std::optional<TSyncEngine::TStepScope> step(std::in_place, engine, false);
  // Mode 0 makes "locked" unreadable to anyone but root. "open/a.txt" must still be listed and an
  // error naming "locked/" logged.
  chmod((LocalRoot() / "locked").c_str(), 0);
  const bool ok = RunUnprivileged(LocalRoot(), [&] {
    const std::vector<std::string> paths = Scan();
    return paths == std::vector<std::string>{"open/a.txt"} &&
           host.HasLogLineContaining(llError, "locked/");
  });
  // The mode is restored whatever check returned, before the step ends.
  chmod((LocalRoot() / "locked").c_str(), 0700);
  step.reset();
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace quillmar::testing
