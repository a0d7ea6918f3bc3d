/*
 * Checks where the program and settings directories are found and the lifetime of the shared
 * settings store. Environment changes are undone by TScopedEnv after each test.
 */
#include "settings/program_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "settings/temp_dir.h"

namespace quillmar {
namespace {

// Sets an environment variable for one test and restores it afterwards.
class TScopedEnv {
 public:
  // Saves any previous value before overwriting; the destructor restores it, or unsets the
  // variable if there was none.
  TScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~TScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// stat follows links, so a link to a directory also counts.
bool IsDir(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// ProgramDir is the canonical directory of the running executable, with a trailing slash.
TEST(ProgramPathsTest, ProgramDirIsTheExecutablesDirectory) {
  const auto exe = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(ProgramDir(), exe.parent_path().string() + "/");
}

// The directory named by the variable is created along with its missing parents, and the settings
// file path is built inside it.
TEST(ProgramPathsTest, ConfigDirFromTheEnvironmentIsCreated) {
  settings_test::TTempDir dir;
  const std::string wanted = dir / "a/b";
  const TScopedEnv env("QUILLMAR_CONFIG_DIR", wanted);
  EXPECT_EQ(ConfigDir(), wanted + "/");
  EXPECT_TRUE(IsDir(wanted));
  EXPECT_EQ(IniFilePath(), wanted + "/Quillmar.ini");
}

// An existing program directory wins, but one ending in "bin" does not. Next comes an absolute XDG
// path, then the home directory's .config. The chosen directory is created with mode 0700, and a
// program directory that does not exist is passed over.
TEST(ProgramPathsTest, ConfigDirFallsBackToTheUsersConfigDirectory) {
  settings_test::TTempDir dir;
  const std::string program = dir / "quillmar";
  ::mkdir(program.c_str(), 0755);
  const std::string installed = dir / "bin";
  ::mkdir(installed.c_str(), 0755);
  const std::string xdg = dir / "xdg";
  const std::string home = dir / "home";

  EXPECT_EQ(ChooseConfigDir("", program, xdg, home), program + "/");
  // An installation's bin directory is writable for root, but not the place for a user's file.
  EXPECT_EQ(ChooseConfigDir("", installed + "/", xdg, home), xdg + "/quillmar/");
  EXPECT_EQ(ChooseConfigDir("", "", xdg, home), xdg + "/quillmar/");
  EXPECT_EQ(settings_test::ModeOf(xdg + "/quillmar"), 0700u);
  // A relative XDG_CONFIG_HOME does not count.
  EXPECT_EQ(ChooseConfigDir("", "", "relative", home), home + "/.config/quillmar/");
  EXPECT_EQ(settings_test::ModeOf(home + "/.config/quillmar"), 0700u);
  EXPECT_EQ(ChooseConfigDir("", dir / "no-such-dir", "", home), home + "/.config/quillmar/");
}

// ProgramIni throws std::logic_error outside the span between Init and Shutdown. Without a path,
// Init uses the settings file in the directory taken from the variable.
TEST(ProgramPathsTest, TheStoreLivesFromInitToShutdown) {
  settings_test::TTempDir dir;
  InitProgramIni(dir / "x.ini");
  ASSERT_TRUE(ProgramIniReady());
  EXPECT_EQ(ProgramIni().FileName(), dir / "x.ini");
  EXPECT_TRUE(ProgramIni().WriteBackDefaults);
  ShutdownProgramIni();
  EXPECT_FALSE(ProgramIniReady());
  EXPECT_THROW(ProgramIni(), std::logic_error);

  const TScopedEnv env("QUILLMAR_CONFIG_DIR", dir.Path());
  InitProgramIni();
  EXPECT_EQ(ProgramIni().FileName(), dir / "Quillmar.ini");
  ShutdownProgramIni();
}

}  // namespace
}  // namespace quillmar
