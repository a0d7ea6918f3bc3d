// LIST with options on servers that refuse them: the listing is tried from inside the
// directory, then without options, and the form that worked is kept for the connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ftp/channel_errors.h"
#include "ftp/ftp_socket.h"
#include "log/recording_logger.h"
#include "socket_test_support.h"
#include "support/fault_server.h"

namespace quillmar {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::TFaultServer;
using testing::TFaultSession;

// The listing a server gives for a LIST line sent in the directory `cwd`; nullopt is a 550.
using TListingRule =
    std::function<std::optional<std::string>(const std::string& cwd, const std::string& line)>;

// A server with the directories "/", "/site/" and "/site/sub/" that lists by `rule`.
void Serve(TFaultSession& s, const TListingRule& rule) {
  const std::set<std::string> dirs = {"/", "/site/", "/site/sub/"};
  std::string cwd = "/";
  std::optional<std::string> port;
  s.Login();
  for (;;) {
    const std::optional<std::string> line = s.ReadCommand();
    if (!line)
      return;
    const std::string& command = *line;
    if (command == "PASV") {
      port.reset();
      s.Send(s.OpenPassive() + "\r\n");
    } else if (command.starts_with("PORT ")) {
      port = command;
      s.Send("200 PORT ok\r\n");
    } else if (command.starts_with("TYPE ")) {
      s.Send("200 Type set\r\n");
    } else if (command == "PWD") {
      s.Send("257 \"" + cwd + "\" is current\r\n");
    } else if (command.starts_with("CWD ")) {
      const std::string dir = command.substr(4);
      if (dirs.count(dir) != 0 || dirs.count(dir + "/") != 0) {
        cwd = dir;
        s.Send("250 OK\r\n");
      } else {
        s.Send("550 No such directory\r\n");
      }
    } else if (command.starts_with("LIST")) {
      const std::optional<std::string> listing = rule(cwd, command);
      if (!listing) {
        s.Send("550 No such file or directory\r\n");
        continue;
      }
      if (*listing == "450") {
        s.Send("450 Busy, try later\r\n");
        continue;
      }
      s.Send("150 Here it comes\r\n");
      if (port)
        s.ConnectData(*port);
      else
        s.AcceptData();
      s.SendData(*listing);
      s.CloseData();
      s.Send("226 Done\r\n");
    } else {
      s.Send("502 Not here\r\n");
    }
  }
}

// Lists a known directory given as the path or, without a path, the current one; options
// only where `options_allowed` says so.
TListingRule Lister(std::function<bool(bool with_path)> options_allowed) {
  return [options_allowed](const std::string& cwd,
                           const std::string& line) -> std::optional<std::string> {
    std::string rest = line.substr(4);
    bool options = false;
    if (rest.starts_with(" -la")) {
      options = true;
      rest.erase(0, 4);
    }
    const std::string path = rest.empty() ? cwd : rest.substr(1);
    if (options && !options_allowed(!rest.empty()))
      return std::nullopt;
    if (path != "/site/" && path != "/site/sub/")
      return std::nullopt;
    return "-rw-r--r-- 1 u g 5 Mar  4  2023 in " + path + "\r\n";
  };
}

struct TFallbackCase {
  const char* name;
  TListingRule rule;
  // What the client sends for two listings in a row, after TYPE A.
  std::vector<std::string> commands;
  // The log line about the switch, empty for none.
  const char* switch_log;
};

class ListingFallbackTest : public ::testing::TestWithParam<bool> {
 protected:
  void Start(const TListingRule& rule) {
    server_ = std::make_unique<TFaultServer>([rule](TFaultSession& s) { Serve(s, rule); });
    client_ = std::make_unique<TLoggedSocket<TFtpSocket>>();
    Ftp().SetPeer(server_->HostAndPort());
    Ftp().User = "user";
    Ftp().Password = "secret";
    Ftp().Connect("");
    Ftp().SetPassive(GetParam());
  }
  // The commands after the login other than the data-connection set-up.
  std::vector<std::string> Commands() {
    client_.reset();
    server_->WaitForScripts();
    std::vector<std::string> commands;
    for (const std::string& c : server_->Commands()) {
      if (c != "PASV" && !c.starts_with("PORT ") && !c.starts_with("USER ") &&
          !c.starts_with("PASS ") && !c.starts_with("TYPE "))
        commands.push_back(c);
    }
    return commands;
  }
  TFtpSocket& Ftp() { return *client_->Socket; }
  TRecordingLogger& Log() { return *client_->Log; }

  std::unique_ptr<TFaultServer> server_;
  std::unique_ptr<TLoggedSocket<TFtpSocket>> client_;
};

INSTANTIATE_TEST_SUITE_P(Modes, ListingFallbackTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST_P(ListingFallbackTest, RefusedOptionsAreRetriedInsideTheDirectoryThenWithout) {
  const std::vector<TFallbackCase> cases = {
      {"options taken",
       Lister([](bool) { return true; }),
       {"LIST -la /site/", "LIST -la /site/sub/"},
       ""},
      // "-la" with a path is a file name, the current directory's "-la" is fine.
      {"options only without a path",
       Lister([](bool with_path) { return !with_path; }),
       {"LIST -la /site/", "PWD", "CWD /site/", "LIST -la", "CWD /", "PWD", "CWD /site/sub/",
        "LIST -la", "CWD /"},
       "Verzeichnisse werden ab jetzt mit CWD und \u201ELIST -la\u201C gelistet."},
      // "-la" is a file name everywhere.
      {"options never",
       Lister([](bool) { return false; }),
       {"LIST -la /site/", "PWD", "CWD /site/", "LIST -la", "CWD /", "LIST /site/",
        "LIST /site/sub/"},
       "Verzeichnisse werden ab jetzt ohne Optionen gelistet."},
  };
  for (const TFallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.rule);
    EXPECT_EQ(Ftp().List("/site/", "-la"), "-rw-r--r-- 1 u g 5 Mar  4  2023 in /site/\r\n");
    EXPECT_EQ(Ftp().List("/site/sub/", "-la"), "-rw-r--r-- 1 u g 5 Mar  4  2023 in /site/sub/\r\n");
    std::vector<std::string> switches;
    for (const std::string& line : Log().LinesAt(llInfo)) {
      if (line.find("ab jetzt") != std::string::npos)
        switches.push_back(line);
    }
    if (*c.switch_log == '\0') {
      EXPECT_THAT(switches, ::testing::IsEmpty());
    } else {
      ASSERT_EQ(switches.size(), 1u) << "logged once";
      EXPECT_THAT(switches[0], HasSubstr(c.switch_log));
    }
    EXPECT_THAT(Commands(), ElementsAreArray(c.commands));
  }
}

TEST_P(ListingFallbackTest, AMissingDirectoryStillFailsAndKeepsTheForm) {
  Start(Lister([](bool) { return true; }));
  EXPECT_THROW(Ftp().List("/gone/", "-la"), EUnexpectedReply);
  Ftp().List("/site/", "-la");
  EXPECT_THAT(Commands(), ElementsAreArray({"LIST -la /gone/", "PWD", "CWD /gone/", "LIST /gone/",
                                            "LIST -la /site/"}));
}

TEST_P(ListingFallbackTest, ATemporaryRefusalIsNotRetried) {
  Start([](const std::string&, const std::string&) -> std::optional<std::string> { return "450"; });
  EXPECT_THROW(Ftp().List("/site/", "-la"), EUnexpectedReply);
  EXPECT_THAT(Commands(), ElementsAreArray({"LIST -la /site/"}));
}

}  // namespace
}  // namespace quillmar
