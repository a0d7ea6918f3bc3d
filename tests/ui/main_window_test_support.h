#pragma once

// Shared by the main window's test programs; header only, since every test source is a program
// of its own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "settings/home_profile.h"
#include "settings/program_paths.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"

namespace quillmar::test {

// A settings file of its own for one test: QUILLMAR_CONFIG_DIR points at a fresh directory and
// the process-wide store is opened on its INI file.
class TWindowConfig {
 public:
  TWindowConfig() : dir_("quillmar-window") {
    ::setenv("QUILLMAR_CONFIG_DIR", dir_.path().c_str(), 1);
    InitProgramIni(IniPath());
  }
  ~TWindowConfig() { ShutdownProgramIni(); }
  TWindowConfig(const TWindowConfig&) = delete;
  TWindowConfig& operator=(const TWindowConfig&) = delete;

  std::filesystem::path Dir() const { return dir_.path(); }
  std::string IniPath() const { return (dir_.path() / kIniFileName).string(); }
  std::string IniText() const {
    std::ifstream in(IniPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool HasLine(const std::string& line) const {
    return ("\n" + IniText()).find("\n" + line + "\r") != std::string::npos ||
           ("\n" + IniText()).find("\n" + line + "\n") != std::string::npos;
  }

  // Stores a profile with a server, a user and a local root, so that it counts as complete.
  static void StoreProfile(const std::string& name, const std::string& server = "127.0.0.1:1",
                           const std::string& local_root = "/tmp/",
                           const std::string& password = "") {
    THomeProfile profile(name);
    profile.FtpServer = server;
    profile.UserName = "web";
    profile.LocalRoot = local_root;
    profile.RemoteRoot = "/";
    profile.Password = password;
    profile.SavePassword = !password.empty();
    profile.Save();
  }

 private:
  quillmar::testing::TTempDir dir_;
};

// Lets the window handle its events until the operation it started on the engine's thread has
// ended and the window has taken in everything it posted; false when that took too long.
inline bool WaitForOperation(const TFrmMain& window, int timeout_ms = 120000) {
  QElapsedTimer clock;
  clock.start();
  while (window.Busy() && clock.elapsed() < timeout_ms)
    QTest::qWait(5);
  return !window.Busy();
}

// A main window shown and exposed on the offscreen platform.
inline std::unique_ptr<TFrmMain> ShowMainWindow() {
  auto window = std::make_unique<TFrmMain>();
  window->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->activateWindow();
  QApplication::setActiveWindow(window.get());
  return window;
}

}  // namespace quillmar::test
