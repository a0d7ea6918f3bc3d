/*
 * Checks how the lock file name is derived from the settings path and profile name, and that a
 * TProfileLock excludes a second holder of the same profile. It also checks that a lock is
 * released when its process dies, and what happens when the directory is missing.
 */
#include "settings/profile_lock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/temp_dir.h"

namespace quillmar {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// The name sits in the settings file's directory and is built from the lower-cased profile name
// with spaces turned into '_'. Further text follows before the .lock ending.
TEST(ProfileLockTest, TheFileIsBesideTheSettingsAndNamedSafely) {
  const std::string ini = "/home/u/.config/quillmar/Quillmar.ini";
  const std::string plain = ProfileLockFileName(ini, "Meine Site");
  EXPECT_THAT(plain, StartsWith("/home/u/.config/quillmar/Quillmar-meine_site-"));
  EXPECT_THAT(plain, EndsWith(".lock"));
  // One profile whatever the letter case; a separator never leaves the directory.
  EXPECT_EQ(ProfileLockFileName(ini, "MEINE SITE"), plain);
  EXPECT_EQ(ProfileLockFileName(ini, "\u00C4rger"), ProfileLockFileName(ini, "\u00E4rger"));
  const std::string hostile = ProfileLockFileName(ini, "../../etc/x");
  // The last '/' is the directory's own, so "../../etc/x" adds no further path level.
  EXPECT_EQ(hostile.rfind('/'), std::string("/home/u/.config/quillmar").size());
  // Names that differ only where characters were replaced stay apart.
  EXPECT_NE(ProfileLockFileName(ini, "a b"), ProfileLockFileName(ini, "a/b"));
}

// A second lock on the same profile, in any letter case, is busy rather than held, while another
// profile locks on its own. Once the scope ends, the profile can be held again.
TEST(ProfileLockTest, ASecondLockOfTheProfileIsBusyUntilTheFirstGoes) {
  settings_test::TTempDir dir;
  const std::string ini = dir / "Quillmar.ini";
  {
    const TProfileLock first(ini, "Site");
    ASSERT_TRUE(first.Held());
    const TProfileLock second(ini, "site");
    EXPECT_FALSE(second.Held());
    EXPECT_TRUE(second.Busy());
    const TProfileLock other(ini, "Other");
    EXPECT_TRUE(other.Held());
  }
  EXPECT_TRUE(TProfileLock(ini, "Site").Held());
}

// A crashed run must not block the profile for good.
TEST(ProfileLockTest, TheLockEndsWithItsProcessEvenWhenKilled) {
  settings_test::TTempDir dir;
  const std::string ini = dir / "Quillmar.ini";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const TProfileLock lock(ini, "Site");
    const char held = lock.Held() ? '1' : '0';
    (void)!::write(ready[1], &held, 1);
    ::pause();
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, '1');
  EXPECT_TRUE(TProfileLock(ini, "Site").Busy());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(TProfileLock(ini, "Site").Held());
}

// A missing directory gives neither held nor busy, and Error reports ENOENT.
TEST(ProfileLockTest, ADirectoryWithoutTheFileIsNeitherHeldNorBusy) {
  const TProfileLock lock("/nonexistent-quillmar-dir/Quillmar.ini", "Site");
  EXPECT_FALSE(lock.Held());
  EXPECT_FALSE(lock.Busy());
  EXPECT_EQ(lock.Error(), ENOENT);
}

}  // namespace
}  // namespace quillmar
