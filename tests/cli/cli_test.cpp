// quillmar-cli as a script sees it: its commands, output, exit codes, password sources and
// Ctrl-C, against pyftpdlib; a comparison and a run against vsftpd in both modes; host keys and
// the key file's passphrase over SFTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "integration/decision_table.h"
#include "integration/sync_rig.h"
#include "settings/home_profile.h"
#include "settings/profile.h"
#include "support/asyncssh_server.h"
#include "support/fault_server.h"
#include "support/ftp_servers.h"
#include "support/pyftpd_server.h"
#include "support/ssh_test_env.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/vsftpd_server.h"

// The process environment, copied for each child in RunCli and inherited through execv in
// RunCliOnTerminal.
extern char** environ;

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using Clock = std::chrono::steady_clock;

// ExitCode stays -1 until the child is reaped; a child ended by a signal reports 128 plus the
// signal number.
struct TCliResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs quillmar-cli without a controlling terminal, with `env` added to a copy of this
// process's environment (QUILLMAR_* variables left out). `on_stderr` sees the standard error
// collected so far after every piece and may signal the child.
// `close_early` 1 or 2 closes the reading end of standard output or error once a first line has
// come through it, as `| head -1` does.
TCliResult RunCli(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {},
                  const std::function<void(pid_t, const std::string&)>& on_stderr = {},
                  int close_early = 0) {
  // argv[0] is the built program's path; execve does not search PATH.
  std::vector<std::string> argv{QUILLMAR_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envv;
  // A QUILLMAR_PASSWORD or QUILLMAR_PASSPHRASE from the test's own environment never reaches the
  // child; only the env argument can add such variables.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QUILLMAR_", 9) != 0)
      envv.emplace_back(*e);
  }
  for (const auto& [key, value] : env)
    envv.push_back(key + "=" + value);
  // argp and envp point into argv and envv, which stay alive until execve has used them.
  std::vector<char*> argp, envp;
  for (std::string& a : argv)
    argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& e : envv)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  // With O_CLOEXEC the child keeps only the copies made by dup2 on descriptors 1 and 2, so no
  // write end remains once it exits and the reads here see end of file.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal, so the child has no terminal to ask for a
    // password on.
    setsid();
    // Standard input gives end of file at once, so nothing can be typed.
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execve(argp[0], argp.data(), envp.data());
    // Reached only when execve fails, and then 127 becomes the exit code.
    _exit(127);
  }
  // The parent's write ends must be closed, or the pipes would never report end of file.
  close(out[1]);
  close(err[1]);

  TCliResult result;
  // A hung child is killed after 60 seconds; the 200 ms poll timeout lets the loop see the
  // deadline even while nothing arrives.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0 && Clock::now() < deadline) {
    if (poll(fds, 2, 200) < 0)
      break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data still goes to the read below, which returns 0 and closes that
      // stream.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0)
        continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      std::string& text = i == 0 ? result.Out : result.Err;
      text.append(buffer, static_cast<std::size_t>(n));
      // The callback gets all of standard error so far, so text split across two reads still
      // matches. It runs again after every later piece, which is why callers keep a flag.
      if (i == 1 && on_stderr)
        on_stderr(pid, result.Err);
      // With close_early the first complete line ends this reader, and the child's later writes to
      // that stream find no reader at all.
      if (close_early == i + 1 && text.find('\n') != std::string::npos) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0)
      close(fd.fd);
  }
  // Streams still open here mean the deadline passed or poll failed; killing the child keeps
  // waitpid from blocking.
  if (open_fds > 0)
    kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // For example, the SIGKILL above shows up as 137.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Splits at each newline, and a final newline adds no empty line: "a\nb\n" gives {"a", "b"},
// "a\n\nb" keeps the empty middle line, and "" gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}

// Creates missing parent directories, then sets both access and modification time to unix_seconds,
// in whole seconds; the time step follows symlinks.
void Place(const fs::path& path, const std::string& content, std::int64_t unix_seconds) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  const timespec times[2] = {{static_cast<time_t>(unix_seconds), 0},
                             {static_cast<time_t>(unix_seconds), 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A file that cannot be opened reads as "<missing>", which keeps it apart from an empty file.
std::string Text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<missing>";
}

// The exit code and both streams, for failure messages.
std::string Describe(const TCliResult& result) {
  return "exit " + std::to_string(result.ExitCode) + "\n--- stdout\n" + result.Out +
         "--- stderr\n" + result.Err;
}

// Some minutes ago, so that the listing shows the time of day.
const std::int64_t kEarlier = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                      .count() /
                                  60 * 60 -
                              3 * 86400;

// Each test gets its own configuration and local root and starts pyftpdlib with StartServer when
// it needs a server; every test is skipped where pyftpdlib is unavailable.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = TPyftpdServer::SkipReason();
    if (!reason.empty())
      GTEST_SKIP() << reason;
  }

  // A nonzero max_rate limits the server's transfer speed, which gives the signal tests time to
  // act mid-transfer. The "site" directory made here is the profiles' remote root "/site".
  void StartServer(std::int64_t max_rate = 0) {
    TPyftpdServer::TOptions options;
    options.MaxRate = max_rate;
    server_ = std::make_unique<TPyftpdServer>(options);
    fs::create_directories(Remote());
  }

  // Stores a profile for the server, the local root in local_.
  void AddProfile(const std::string& name, const std::string& password, bool save_password,
                  const std::function<void(THomeProfile&)>& adjust = {}) {
    THomeProfile profile("", ini_);
    profile.Name = name;
    profile.FtpServer = server_ ? server_->host_port() : "127.0.0.1:1";
    profile.UserName = server_ ? server_->user() : "nobody";
    profile.Password = password;
    profile.SavePassword = save_password;
    profile.LocalRoot = local_.path().string();
    profile.RemoteRoot = "/site";
    profile.PasvMode = true;
    // pyftpdlib takes "-la path" for a path; it lists with a plain LIST only.
    profile.ListType = 0;
    // adjust runs after the defaults above and before Save, so it can override any of them.
    if (adjust)
      adjust(profile);
    profile.Save();
  }

  // One file on each side only and one on both, identical.
  void PlaceSmallTree() {
    Place(Local() / "a.txt", "local a", kEarlier);
    Place(Remote() / "b.txt", "remote b", kEarlier);
    Place(Local() / "c.txt", "same c", kEarlier);
    Place(Remote() / "c.txt", "same c", kEarlier);
  }

  // --config-dir goes first so the child reads and writes only the test's configuration.
  std::vector<std::string> WithConfig(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--config-dir", config_.path().string()});
    return args;
  }

  fs::path Local() const { return local_.path(); }
  // Valid only after StartServer, since server_ is dereferenced.
  fs::path Remote() const { return server_->root() / "site"; }

  // config_ is declared before ini_, whose file path it supplies, because members are built in
  // declaration order.
  TTempDir config_{"quillmar-cli-config"};
  TProfile ini_{(config_.path() / "Quillmar.ini").string()};
  TTempDir local_{"quillmar-cli-local"};
  std::unique_ptr<TPyftpdServer> server_;
};

// Help and version go to standard output with exit 0.
TEST_F(CliTest, HelpAndWrongUsage) {
  const TCliResult help = RunCli({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_THAT(help.Out, AllOf(HasSubstr("Aufruf:"), HasSubstr("Rückgabewerte:"),
                              HasSubstr("--only pump|suck")));
  const TCliResult version = RunCli({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out, "quillmar-cli " QUILLMAR_VERSION "\n");

  // Each of these is a usage error: no arguments, an unknown command, a missing or extra argument,
  // --only with a wrong value or on compare, an unknown option, --config-dir without its value,
  // and a connection count of 11.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"frobnicate"},
      {"compare"},
      {"profiles", "extra"},
      {"sync", "Site", "--only", "both"},
      {"compare", "Site", "--only", "pump"},
      {"--bogus", "profiles"},
      {"profiles", "--config-dir"},
      {"sync", "Site", "--connections", "11"},
  };
  for (const std::vector<std::string>& args : wrong) {
    const TCliResult result = RunCli(args);
    SCOPED_TRACE(Describe(result));
    // A usage error exits with 64 and puts the usage text on standard error, leaving standard
    // output empty.
    EXPECT_EQ(result.ExitCode, 64);
    EXPECT_THAT(result.Err, HasSubstr("Aufruf:"));
    EXPECT_EQ(result.Out, "");
  }
}

TEST_F(CliTest, ProfilesListsTheStoredNames) {
  // Without profiles, nothing is printed.
  EXPECT_EQ(RunCli(WithConfig({"profiles"})).Out, "");
  AddProfile("Beta", "", false);
  AddProfile("alpha", "", false);

  const TCliResult result = RunCli(WithConfig({"profiles"}));

  EXPECT_EQ(result.ExitCode, 0) << Describe(result);
  // Names come back as stored, case included; their order is not checked.
  EXPECT_THAT(Lines(result.Out), UnorderedElementsAre("Beta", "alpha"));
}

TEST_F(CliTest, UnknownProfileIsAUsageError) {
  AddProfile("Site", "x", true);
  const TCliResult result = RunCli(WithConfig({"compare", "Nope"}));
  EXPECT_EQ(result.ExitCode, 64) << Describe(result);
  EXPECT_THAT(result.Err, HasSubstr("Unbekanntes Profil: Nope"));
}

TEST_F(CliTest, CompareListsEachEntryWithItsAction) {
  StartServer();
  PlaceSmallTree();
  AddProfile("Site", server_->password(), true);

  // The lower-case "site" finds the profile "Site", so names match regardless of case.
  const TCliResult result = RunCli(WithConfig({"compare", "site"}));

  EXPECT_EQ(result.ExitCode, 0) << Describe(result);
  // One line per entry, with the action and the path separated by a tab, in this order.
  EXPECT_THAT(Lines(result.Out), ElementsAre("Saugen\tb.txt", "Pumpen\ta.txt", "\u00B7\tc.txt"));
  // The protocol goes to standard error and shows the login, but not the password.
  EXPECT_THAT(result.Err, AllOf(HasSubstr(".Verbindungsaufbau zum FTP-Server"),
                                HasSubstr("S: USER " + server_->user()), HasSubstr("R: 230")));
  EXPECT_THAT(result.Err, Not(HasSubstr(server_->password())));
  EXPECT_EQ(Text(Local() / "b.txt"), "<missing>") << "a comparison changes nothing";
}

TEST_F(CliTest, SyncCarriesOutTheProposalsAndPrintsEachResult) {
  StartServer();
  PlaceSmallTree();
  AddProfile("Site", server_->password(), true);
  // Turns on the global File Log setting before the run, so that FTP-Protokoll.txt in the
  // configuration directory can be checked below.
  ini_.WriteSpecBool("*Global*\rFile Log\r0", true);

  const TCliResult result = RunCli(WithConfig({"sync", "Site"}));

  EXPECT_EQ(result.ExitCode, 0) << Describe(result);
  // A run adds each entry's result after a second tab.
  EXPECT_THAT(Lines(result.Out), ElementsAre("Saugen\tb.txt\tOK", "Pumpen\ta.txt\tOK"));
  EXPECT_EQ(Text(Remote() / "a.txt"), "local a");
  EXPECT_EQ(Text(Local() / "b.txt"), "remote b");
  // The protocol file holds the latest connection: the run's.
  const std::string protocol = Text(config_.path() / "FTP-Protokoll.txt");
  // The upload is stored under a temporary .quillmar- name and then renamed to a.txt.
  EXPECT_THAT(protocol, AllOf(HasSubstr("S: STOR /site/.quillmar-"),
                              HasSubstr("S: RNTO /site/a.txt"), HasSubstr("S: RETR /site/b.txt")));
  EXPECT_THAT(protocol, Not(HasSubstr(server_->password())));

  // Once both sides agree, a second run prints nothing on standard output and reports the state on
  // standard error.
  const TCliResult again = RunCli(WithConfig({"sync", "Site"}));
  EXPECT_EQ(again.ExitCode, 0) << Describe(again);
  EXPECT_EQ(again.Out, "");
  EXPECT_THAT(again.Err, HasSubstr("Alle Dateien sind synchron."));
}

TEST_F(CliTest, SyncOnlyCarriesOutOneKindOfAction) {
  struct TCase {
    const char* only;
    const char* line;
    bool uploaded;
    bool downloaded;
  };
  // pump carries out only the upload of a.txt, suck only the download of b.txt; each case gets a
  // new server and an empty local root.
  for (const TCase& c : {TCase{"pump", "Pumpen\ta.txt\tOK", true, false},
                         TCase{"suck", "Saugen\tb.txt\tOK", false, true}}) {
    SCOPED_TRACE(c.only);
    StartServer();
    fs::remove_all(Local());
    fs::create_directories(Local());
    PlaceSmallTree();
    AddProfile("Site", server_->password(), true);

    const TCliResult result = RunCli(WithConfig({"sync", "Site", "--only", c.only}));

    EXPECT_EQ(result.ExitCode, 0) << Describe(result);
    EXPECT_THAT(Lines(result.Out), ElementsAre(c.line));
    EXPECT_EQ(fs::exists(Remote() / "a.txt"), c.uploaded);
    EXPECT_EQ(fs::exists(Local() / "b.txt"), c.downloaded);
  }
}

TEST_F(CliTest, ConnectionsOptionHoldsForThisRunAndIsNotStored) {
  StartServer();
  std::vector<std::string> expected;
  for (const char* dir : {"a", "b", "c"}) {
    for (const char* file : {"1.txt", "2.txt"}) {
      Place(Local() / dir / file, std::string(dir) + file, kEarlier);
      expected.push_back(std::string("Pumpen\t") + dir + "/" + file + "\tOK");
    }
  }
  // The profile asks for 6 connections, which the option below must override for this run only.
  AddProfile("Site", server_->password(), true, [](THomeProfile& p) { p.Connections = 6; });

  // Options may also come before the command.
  const TCliResult result = RunCli(WithConfig({"--connections", "1", "sync", "Site"}));

  EXPECT_EQ(result.ExitCode, 0) << Describe(result);
  EXPECT_THAT(Lines(result.Out), UnorderedElementsAre(expected[0], expected[1], expected[2],
                                                      expected[3], expected[4], expected[5]));
  EXPECT_EQ(Text(Remote() / "c/2.txt"), "c2.txt");
  // The server never saw more than one session at a time.
  EXPECT_EQ(server_->MaxSessions(), 1) << server_->LogText();
  // A fresh read of the INI file still gives 6, so the option was not saved.
  TProfile reread((config_.path() / "Quillmar.ini").string());
  EXPECT_EQ(THomeProfile("Site", reread).Connections, 6);
}

TEST_F(CliTest, FailedEntriesGiveExitCodeOne) {
  StartServer();
  // Two local files whose reads fail, also for root: the kernel refuses to read the unmapped
  // first page of a process's memory.
  for (const char* name : {"unreadable1.txt", "unreadable2.txt"})
    fs::create_symlink("/proc/self/mem", Local() / name);
  // A file on the server where the local side has a directory of that name: a conflict that
  // gets no action, not a failure, and stays as it is.
  Place(Local() / "x/inside.txt", "x", kEarlier);
  // The server's "x" is a plain file, while the local "x" is a directory.
  Place(Remote() / "x", "a file", kEarlier);
  Place(Local() / "ok.txt", "fine", kEarlier);
  AddProfile("Site", server_->password(), true);

  const TCliResult result = RunCli(WithConfig({"sync", "Site"}));

  // Exit 1 marks a finished run with failed entries: the two unreadable files. The conflict does
  // not count as a failure.
  EXPECT_EQ(result.ExitCode, 1) << Describe(result);
  EXPECT_THAT(result.Out, HasSubstr("Pumpen\tok.txt\tOK"));
  EXPECT_THAT(result.Err, HasSubstr("Übertragung mit 2 Fehlern abgeschlossen."));
  EXPECT_EQ(Text(Local() / "x/inside.txt"), "x");
  EXPECT_EQ(Text(Remote() / "x"), "a file");
}

TEST_F(CliTest, WrongPasswordGivesExitCodeTwo) {
  StartServer();
  PlaceSmallTree();
  AddProfile("Site", server_->wrong_password(), true);

  // Both commands log in first, so both end with exit 2 and the server's 530 on standard error.
  for (const char* command : {"compare", "sync"}) {
    const TCliResult result = RunCli(WithConfig({command, "Site"}));
    SCOPED_TRACE(Describe(result));
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_THAT(result.Err, AllOf(HasSubstr("Kann Verbindung zum FTP-Server nicht aufbauen."),
                                  HasSubstr("530")));
    // The wrong password must not appear either.
    EXPECT_THAT(result.Err, Not(HasSubstr(server_->wrong_password())));
    EXPECT_EQ(result.Out, "");
  }
}

TEST_F(CliTest, PasswordComesFromTheEnvironmentWhenTheProfileHasNone) {
  StartServer();
  PlaceSmallTree();
  AddProfile("Site", "", false);

  // The variable has to be passed explicitly, because RunCli removes every inherited QUILLMAR_
  // variable.
  const TCliResult with_env =
      RunCli(WithConfig({"compare", "Site"}), {{"QUILLMAR_PASSWORD", server_->password()}});
  EXPECT_EQ(with_env.ExitCode, 0) << Describe(with_env);
  // Three lines for the three entries of the small tree.
  EXPECT_EQ(Lines(with_env.Out).size(), 3u);
  EXPECT_THAT(with_env.Err, Not(HasSubstr(server_->password())));

  // Neither the environment nor a terminal to ask: no login is tried.
  const TCliResult without = RunCli(WithConfig({"compare", "Site"}));
  // With no password source the command stops with exit 2 before sending USER.
  EXPECT_EQ(without.ExitCode, 2) << Describe(without);
  EXPECT_THAT(without.Err, HasSubstr("Kein Passwort"));
  EXPECT_THAT(without.Err, Not(HasSubstr("S: USER")));
}

TEST_F(CliTest, CtrlCDuringATransferCancelsTheRun) {
  // At this rate the 1 MiB upload is slow enough for SIGINT to arrive while it is in progress.
  StartServer(64 * 1024);
  Place(Local() / "big.bin", std::string(1024 * 1024, 'b'), kEarlier);
  Place(Local() / "zz_after.txt", "after", kEarlier);
  AddProfile("Site", server_->password(), true);
  bool sent = false;

  const TCliResult result =
      RunCli(WithConfig({"sync", "Site"}), {}, [&](pid_t pid, const std::string& err) {
        // The STOR of the temporary upload shows that the transfer has begun. sent limits this to
        // a single signal, because the callback runs again after every later piece.
        if (!sent && err.find("S: STOR /site/.quillmar-") != std::string::npos) {
          sent = true;
          kill(pid, SIGINT);
        }
      });

  ASSERT_TRUE(sent) << Describe(result);
  // Exit 3 marks a cancelled run.
  EXPECT_EQ(result.ExitCode, 3) << Describe(result);
  EXPECT_THAT(result.Err, HasSubstr(".ABBRUCH ANGEFORDERT"));
  EXPECT_THAT(result.Err, HasSubstr("Übertragung durch Benutzer abgebrochen."));
  // Neither the interrupted file nor a later one is reported as done, and zz_after.txt never
  // reaches the server.
  EXPECT_THAT(result.Out, Not(HasSubstr("big.bin\tOK")));
  EXPECT_THAT(result.Out, Not(HasSubstr("zz_after.txt")));
  EXPECT_FALSE(fs::exists(Remote() / "zz_after.txt"));
}

// A comparison started during a run of the same profile would delete the run's temporary
// upload as a leftover; it is refused with exit 2 before it connects, and the run completes.
TEST_F(CliTest, ASecondComparisonOrRunOfTheProfileIsRefusedWhileOneRuns) {
  // Slow enough for two further processes to start and finish while big.bin is still being
  // uploaded.
  StartServer(256 * 1024);
  Place(Local() / "big.bin", std::string(1024 * 1024, 'b'), kEarlier);
  AddProfile("Site", server_->password(), true);
  const std::string refusal =
      "F\u00FCr das Profil \u201ESite\u201C l\u00E4uft bereits ein "
      "Vergleich oder eine Synchronisation.";
  std::vector<TCliResult> second;

  const TCliResult first =
      RunCli(WithConfig({"sync", "Site"}), {}, [&](pid_t, const std::string& err) {
        // The further runs start from inside the callback, so they run while the first is
        // mid-transfer; "SITE", in a different case, names the same profile.
        if (second.empty() && err.find("S: STOR /site/.quillmar-") != std::string::npos) {
          second.push_back(RunCli(WithConfig({"compare", "SITE"})));
          second.push_back(RunCli(WithConfig({"sync", "Site"})));
        }
      });

  ASSERT_EQ(second.size(), 2u) << Describe(first);
  for (const TCliResult& result : second) {
    EXPECT_EQ(result.ExitCode, 2) << Describe(result);
    EXPECT_THAT(result.Err, HasSubstr(refusal));
    // Both are refused before logging in.
    EXPECT_THAT(result.Err, Not(HasSubstr("S: USER")));
  }
  // The first run is unharmed: it completes and the uploaded file is whole.
  EXPECT_EQ(first.ExitCode, 0) << Describe(first);
  EXPECT_EQ(Text(Remote() / "big.bin"), std::string(1024 * 1024, 'b'));
  // Once the run has ended, the profile can be compared again.
  EXPECT_EQ(RunCli(WithConfig({"compare", "Site"})).ExitCode, 0);
}

TEST_F(CliTest, TermAndHangUpEndARunAsCtrlCDoes) {
  // Each signal gets its own server and an empty local root.
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    StartServer(64 * 1024);
    fs::remove_all(Local());
    fs::create_directories(Local());
    Place(Remote() / "big.bin", std::string(1024 * 1024, 'b'), kEarlier);
    Place(Remote() / "zz_after.txt", "after", kEarlier);
    AddProfile("Site", server_->password(), true);
    bool sent = false;

    const TCliResult result =
        RunCli(WithConfig({"sync", "Site"}), {}, [&](pid_t pid, const std::string& err) {
          // The RETR shows that the download of big.bin has started.
          if (!sent && err.find("S: RETR /site/big.bin") != std::string::npos) {
            sent = true;
            kill(pid, signal_number);
          }
        });

    ASSERT_TRUE(sent) << Describe(result);
    EXPECT_EQ(result.ExitCode, 3) << Describe(result);
    EXPECT_THAT(result.Err, HasSubstr(".ABBRUCH ANGEFORDERT"));
    EXPECT_THAT(result.Out, Not(HasSubstr("zz_after.txt")));
    // The half download went with its temporary file.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(Local()))
      left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, ::testing::IsEmpty());
  }
}

// `quillmar-cli sync … | head -1`: the reader goes away after one line, the run does not.
TEST_F(CliTest, ClosedOutputDoesNotStopTheRun) {
  // 1 closes standard output after its first line, 2 closes standard error.
  for (const int stream : {1, 2}) {
    SCOPED_TRACE(stream == 1 ? "stdout closed" : "stderr closed");
    StartServer();
    fs::remove_all(Local());
    fs::create_directories(Local());
    // Six files of 200000 bytes each keep the child writing after the reader is gone.
    for (int i = 1; i <= 6; ++i)
      Place(Local() / ("f" + std::to_string(i) + ".txt"), std::string(200000, 'x'), kEarlier);
    AddProfile("Site", server_->password(), true);

    const TCliResult result = RunCli(WithConfig({"sync", "Site"}), {}, {}, stream);

    // The run ends with exit 0 rather than 128 plus SIGPIPE, and every file is on the server in
    // full.
    EXPECT_EQ(result.ExitCode, 0) << Describe(result);
    for (int i = 1; i <= 6; ++i)
      EXPECT_EQ(fs::file_size(Remote() / ("f" + std::to_string(i) + ".txt")), 200000u) << i;
  }
}

TEST_F(CliTest, LoginRefusedForTheRunAfterAGoodComparisonGivesExitCodeTwo) {
  TPyftpdServer::TOptions options;
  // The server allows one login: the run's comparison uses it, and the later connection for the
  // transfer is refused with 530.
  options.Logins = 1;
  server_ = std::make_unique<TPyftpdServer>(options);
  fs::create_directories(Remote());
  PlaceSmallTree();
  AddProfile("Site", server_->password(), true);

  const TCliResult result = RunCli(WithConfig({"sync", "Site"}));

  EXPECT_EQ(result.ExitCode, 2) << Describe(result);
  EXPECT_THAT(result.Err, AllOf(HasSubstr("R: 230"), HasSubstr("530")));
  // Nothing was transferred, so nothing is printed and a.txt is not on the server.
  EXPECT_EQ(result.Out, "");
  EXPECT_FALSE(fs::exists(Remote() / "a.txt"));
}

// Names and server texts reach the terminal with their control characters spelt out: no escape
// sequence gets through, and every entry stays on its line.
TEST_F(CliTest, ControlCharactersReachTheTerminalAsHexEscapes) {
  StartServer();
  // Names holding a tab, an ESC sequence ending in BEL, a line feed, and a two-byte UTF-8 control
  // character.
  Place(Local() / "tab\there.txt", "1", kEarlier);
  Place(Local() / "esc\x1b]0;pwned\x07.txt", "2", kEarlier);
  Place(Local() / "line\nfeed.txt", "3", kEarlier);
  Place(Local() /
            "csi\xc2\x9b"
            "31m.txt",
        "4", kEarlier);
  AddProfile("Site", server_->password(), true);

  const TCliResult result = RunCli(WithConfig({"compare", "Site"}));

  EXPECT_EQ(result.ExitCode, 0) << Describe(result);
  // Each control byte appears as \x and two upper-case hex digits. Both bytes of the UTF-8 control
  // character are escaped, while the printable rest of each name stays.
  EXPECT_THAT(Lines(result.Out),
              UnorderedElementsAre("Pumpen\ttab\\x09here.txt", "Pumpen\tesc\\x1B]0;pwned\\x07.txt",
                                   "Pumpen\tline\\x0Afeed.txt", "Pumpen\tcsi\\xC2\\x9B31m.txt"));
  // Neither stream may hold a raw ESC or BEL.
  for (const std::string* text : {&result.Out, &result.Err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos);
    EXPECT_EQ(text->find('\x07'), std::string::npos);
  }

  // A hostile server's reply, shown in the message of the failed login.
  testing::TFaultServer hostile([](testing::TFaultSession& session) {
    // The greeting and the answer to USER both carry escape sequences.
    session.Send("220 \x1b[2JHello\r\n");
    session.Expect("USER " + std::string("nobody"), "421 \x1b]0;owned\x07 go away");
    // The session holds the connection until the client closes it.
    session.WaitForControlClose();
  });
  AddProfile("Hostile", "x", true, [&](THomeProfile& profile) {
    profile.FtpServer = hostile.HostAndPort();
    profile.UserName = "nobody";
  });
  const TCliResult refused = RunCli(WithConfig({"compare", "Hostile"}));
  EXPECT_EQ(refused.ExitCode, 2) << Describe(refused);
  // The refusal quotes the server's reply with its escapes spelled out.
  EXPECT_THAT(refused.Err, HasSubstr("Der Server lehnt ab: 421 \\x1B]0;owned\\x07 go away"));
  EXPECT_EQ(refused.Err.find('\x1b'), std::string::npos) << Describe(refused);
}

TEST_F(CliTest, DoubleDashEndsTheOptions) {
  // A profile name that starts with a minus.
  AddProfile("-neu", "", false);
  const TCliResult listed = RunCli(WithConfig({"profiles"}));
  EXPECT_THAT(Lines(listed.Out), ElementsAre("-neu"));

  // Without "--" the name is taken for an option.
  EXPECT_EQ(RunCli(WithConfig({"compare", "-neu"})).ExitCode, 64);
  // With it the profile is found; no server answers for it, so the comparison fails.
  const TCliResult compared = RunCli(WithConfig({"compare", "--", "-neu"}));
  EXPECT_EQ(compared.ExitCode, 2) << Describe(compared);
  EXPECT_THAT(compared.Err, Not(HasSubstr("Unbekanntes Profil")));
}

TEST_F(CliTest, MissingConfigDirectoryIsReportedNotCreated) {
  // A path under the temporary configuration directory that is never created.
  const fs::path missing = config_.path() / "nowhere";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"profiles"}, std::vector<std::string>{"compare", "Site"}}) {
    std::vector<std::string> args{"--config-dir", missing.string()};
    args.insert(args.end(), command.begin(), command.end());
    const TCliResult result = RunCli(args);
    EXPECT_EQ(result.ExitCode, 64) << Describe(result);
    EXPECT_THAT(result.Err, HasSubstr("Keine Konfiguration in " + missing.string()));
    // The CLI reports the missing directory but does not create it.
    EXPECT_FALSE(fs::exists(missing));
  }
}

// A server that accepts the connection and then says nothing.
TEST_F(CliTest, TimeoutEndsAWaitForASilentServer) {
  testing::TFaultServer silent([](testing::TFaultSession& session) {
    // The session waits up to 20 seconds, far longer than the 1-second client timeout under test.
    session.Timeout = std::chrono::seconds(20);
    session.WaitForControlClose();
  });
  AddProfile("Silent", "x", true,
             [&](THomeProfile& profile) { profile.FtpServer = silent.HostAndPort(); });
  struct TCase {
    const char* What;
    std::vector<std::string> Args;
    const char* Stored;  // "Timeout" in the INI file, or nullptr
  };
  // The option before the command with nothing stored, the option after the profile overriding a
  // stored 0, and a stored 1 on its own. Each INI value written stays in place for the next case.
  const TCase cases[] = {
      {"option", {"--timeout", "1", "compare", "Silent"}, nullptr},
      {"option after the profile", {"compare", "Silent", "--timeout=1"}, "0"},
      {"setting", {"compare", "Silent"}, "1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Stored)
      ini_.WriteString("*Global*", "Timeout", c.Stored);
    const auto start = Clock::now();
    const TCliResult result = RunCli(WithConfig(c.Args));
    EXPECT_EQ(result.ExitCode, 2) << Describe(result);
    EXPECT_THAT(result.Err,
                HasSubstr("Zeit\u00FCberschreitung: 1 Sekunde ohne Antwort oder Daten vom Server"));
    // A 1-second timeout must end the attempt well within 10 seconds.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  }
  // A negative timeout is a usage error.
  EXPECT_EQ(RunCli(WithConfig({"--timeout", "-1", "compare", "Silent"})).ExitCode, 64);
}

// Runs quillmar-cli with a new pseudo-terminal as its controlling terminal; `on_output` sees
// what it wrote there so far and may type into it.
TCliResult RunCliOnTerminal(const std::vector<std::string>& args,
                            const std::function<void(int, const std::string&)>& on_output) {
  // O_NOCTTY keeps the test process from taking the new terminal as its own.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    throw std::runtime_error("pty");
  // The slave's name is read in the parent, before fork.
  const std::string slave_name = ptsname(master);
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  std::vector<std::string> argv{QUILLMAR_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& a : argv)
    argp.push_back(a.data());
  argp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // After setsid the child has no controlling terminal, so opening the slave without O_NOCTTY
    // makes it one.
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    // Standard error goes to a pipe, so messages are kept apart from the prompt on the terminal.
    dup2(err[1], STDERR_FILENO);
    // Without QUILLMAR_PASSWORD the CLI has to ask on the terminal. Unlike RunCli, this keeps
    // every other inherited variable.
    unsetenv("QUILLMAR_PASSWORD");
    execv(argp[0], argp.data());
    _exit(127);
  }
  close(err[1]);
  TCliResult result;
  std::string terminal;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  pollfd fds[2] = {{master, POLLIN, 0}, {err[0], POLLIN, 0}};
  // The loop ends when standard error closes, as it does when the child exits, or at the 30-second
  // deadline; the terminal's end is not waited for.
  while (fds[1].fd >= 0 && Clock::now() < deadline) {
    if (poll(fds, 2, 200) < 0)
      break;
    char buffer[4096];
    if (fds[0].fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        terminal.append(buffer, static_cast<std::size_t>(n));
        // on_output sees all terminal output so far and gets the master to type into.
        on_output(master, terminal);
      } else {
        // After a failed or empty read, such as when the child has gone, the master is not polled
        // again; it is closed after waitpid.
        fds[0].fd = -1;
      }
    }
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t n = read(err[0], buffer, sizeof buffer);
      if (n <= 0) {
        close(err[0]);
        fds[1].fd = -1;
      } else {
        result.Err.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  // Standard error still open means the deadline passed, so the child is killed and waitpid can
  // return.
  if (fds[1].fd >= 0) {
    kill(pid, SIGKILL);
    close(err[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  // Out holds what the child wrote on the terminal, prompt included.
  result.Out = terminal;
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST_F(CliTest, CtrlDAtThePasswordPromptIsNotTakenForAMissingTerminal) {
  // No stored password, so the CLI prompts for one on the terminal.
  AddProfile("Site", "", false);
  bool typed = false;
  const TCliResult result =
      RunCliOnTerminal(WithConfig({"compare", "Site"}), [&](int master, const std::string& out) {
        if (!typed && out.find("Passwort f\u00FCr Profil \"Site\": ") != std::string::npos) {
          typed = true;
          // The prompt switches echo off with TCSAFLUSH; give it the moment to do so.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          const char eof = 4;  // Ctrl-D
          EXPECT_EQ(write(master, &eof, 1), 1);
        }
      });
  ASSERT_TRUE(typed) << Describe(result);
  // Ctrl-D ends the prompt with no input: exit 2, reported as no password rather than as no
  // terminal, and no login is tried.
  EXPECT_EQ(result.ExitCode, 2) << Describe(result);
  EXPECT_THAT(result.Err, HasSubstr("Kein Passwort: die Eingabe wurde ohne Passwort beendet."));
  EXPECT_THAT(result.Err, Not(HasSubstr("kein Terminal")));
  EXPECT_THAT(result.Err, Not(HasSubstr("S: USER")));
}

// vsftpd lists recursively, so the fast LIST type runs through the whole command line here.
class CliVsftpdTest : public ::testing::TestWithParam<bool> {
 protected:
  // Skipped where vsftpd cannot run; each parameter's test starts a server of its own.
  void SetUp() override {
    const std::string reason = ServerSkipReason(TServerKind::Vsftpd);
    if (!reason.empty())
      GTEST_SKIP() << reason;
    server_ = StartServer(TServerKind::Vsftpd);
  }
  TTempDir config_{"quillmar-cli-config"};
  TTempDir local_{"quillmar-cli-local"};
  std::unique_ptr<TTestFtpServer> server_;
};

TEST_P(CliVsftpdTest, CompareAndSyncFromEndToEnd) {
  const fs::path remote = server_->local_home() / "site";
  fs::create_directories(remote / "img");
  // The local index.html is an hour newer than the remote one, so it is pumped.
  Place(local_.path() / "index.html", "new index", kEarlier + 3600);
  Place(remote / "index.html", "old index", kEarlier);
  Place(remote / "img" / "logo.png", "logo", kEarlier);
  Place(local_.path() / "css" / "site.css", "css", kEarlier);
  // The server works as its own account; what the test placed must be that account's.
  if (const passwd* ftp = getpwnam("ftp")) {
    for (const auto& entry : fs::recursive_directory_iterator(remote))
      EXPECT_EQ(chown(entry.path().c_str(), ftp->pw_uid, ftp->pw_gid), 0);
    EXPECT_EQ(chown(remote.c_str(), ftp->pw_uid, ftp->pw_gid), 0);
  }
  {
    TProfile ini((config_.path() / "Quillmar.ini").string());
    THomeProfile profile("", ini);
    profile.Name = "Site";
    profile.FtpServer = server_->host_port();
    profile.UserName = server_->user();
    profile.Password = server_->password();
    profile.SavePassword = true;
    profile.LocalRoot = local_.path().string();
    profile.RemoteRoot = server_->remote_home() + "/site";
    // The parameter chooses passive mode (true) or active mode.
    profile.PasvMode = GetParam();
    // ListType 2 is the fast listing, which the compare output below names as ".Listung: Schnell".
    profile.ListType = 2;
    profile.Save();
  }
  const std::vector<std::string> config = {"--config-dir", config_.path().string()};
  // The same as CliTest::WithConfig, for this fixture.
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), config.begin(), config.end());
    return args;
  };

  const TCliResult compared = RunCli(with({"compare", "Site"}));
  EXPECT_EQ(compared.ExitCode, 0) << Describe(compared);
  EXPECT_THAT(
      Lines(compared.Out),
      UnorderedElementsAre("Saugen\timg/logo.png", "Pumpen\tindex.html", "Pumpen\tcss/site.css"));
  EXPECT_THAT(compared.Err, HasSubstr(".Listung: Schnell"));

  const TCliResult synced = RunCli(with({"sync", "Site"}));
  EXPECT_EQ(synced.ExitCode, 0) << Describe(synced);
  EXPECT_EQ(Text(remote / "index.html"), "new index");
  EXPECT_EQ(Text(remote / "css" / "site.css"), "css");
  EXPECT_EQ(Text(local_.path() / "img" / "logo.png"), "logo");

  // After the run, every entry shows "·", meaning no action.
  const TCliResult again = RunCli(with({"compare", "Site"}));
  EXPECT_EQ(again.ExitCode, 0) << Describe(again);
  for (const std::string& line : Lines(again.Out))
    EXPECT_EQ(line.substr(0, line.find('\t')), "\u00B7") << line;
}

// Names the two instances Passive and Active after their parameter.
INSTANTIATE_TEST_SUITE_P(Modes, CliVsftpdTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// Files on the server only, as a local root that is suddenly empty leaves them.
std::set<std::string> RemoteFileNames(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root))
    names.insert(entry.path().filename().string());
  return names;
}

// An unattended run that would wipe the site stops with exit 2 and deletes nothing; asked to,
// it deletes; a few deletions among many files pass without asking.
// An empty local root: beyond both limits (20 files), and a small site whose every file would go
// although 3 files are within "Max Delete Files".
TEST_F(CliTest, MassDeletionStopsTheRunUnlessAllowed) {
  // 20 files exceed both limits checked below. 3 files are within Max Delete Files but make up all
  // of the site, above Max Delete Percent.
  for (const std::size_t files : {20u, 3u}) {
    SCOPED_TRACE(files);
    StartServer();
    for (std::size_t i = 0; i < files; ++i)
      Place(Remote() / ("page" + std::to_string(i) + ".html"), "p", kEarlier);
    // DeleteRemote makes files that are missing locally candidates for deletion on the server.
    AddProfile("Site", server_->password(), true, [](THomeProfile& p) { p.DeleteRemote = true; });

    const TCliResult stopped = RunCli(WithConfig({"sync", "Site"}));
    EXPECT_EQ(stopped.ExitCode, 2) << Describe(stopped);
    const std::string count = std::to_string(files);
    // The message names the share, here every file on the server, together with the option that
    // allows it.
    EXPECT_THAT(stopped.Err, HasSubstr(count + " von " + count + " Dateien auf dem Server"));
    EXPECT_THAT(stopped.Err, HasSubstr("--allow-mass-delete"));
    EXPECT_EQ(stopped.Out, "");
    EXPECT_EQ(RemoteFileNames(Remote()).size(), files);
    // The INI file then holds the limits: 50 percent and 10 files.
    EXPECT_THAT(Lines(Text(config_.path() / "Quillmar.ini")),
                AllOf(Contains("Max Delete Percent=50"), Contains("Max Delete Files=10")));

    const TCliResult allowed = RunCli(WithConfig({"sync", "Site", "--allow-mass-delete"}));
    EXPECT_EQ(allowed.ExitCode, 0) << Describe(allowed);
    // Once allowed, every deletion is carried out and printed on its own line.
    EXPECT_EQ(Lines(allowed.Out).size(), files);
    EXPECT_THAT(RemoteFileNames(Remote()), ::testing::IsEmpty());
  }
}

TEST_F(CliTest, AFewDeletionsAmongManyFilesPass) {
  StartServer();
  // 100 remote files, of which page0 to page4 are missing locally.
  for (int i = 0; i < 100; ++i) {
    const std::string name = "page" + std::to_string(i) + ".html";
    Place(Remote() / name, "p", kEarlier);
    if (i >= 5)
      Place(Local() / name, "p", kEarlier);
  }
  AddProfile("Site", server_->password(), true, [](THomeProfile& p) { p.DeleteRemote = true; });

  const TCliResult result = RunCli(WithConfig({"sync", "Site"}));

  EXPECT_EQ(result.ExitCode, 0) << Describe(result);
  // Five deletions, 5 % of 100 and under 10 files, pass without the option.
  EXPECT_EQ(Lines(result.Out).size(), 5u) << Describe(result);
  EXPECT_EQ(RemoteFileNames(Remote()).size(), 95u);
}

TEST_F(CliTest, CompareJsonGivesOneParsableObjectPerEntry) {
  StartServer();
  PlaceSmallTree();
  // A name in a subdirectory with non-ASCII letters and double quotes, which the JSON has to carry
  // intact.
  Place(Local() / "sub/Gr\u00FC\u00DFe \"1\".txt", "hallo", kEarlier);
  AddProfile("Site", server_->password(), true);

  const TCliResult result = RunCli(WithConfig({"compare", "--json", "Site"}));
  ASSERT_EQ(result.ExitCode, 0) << Describe(result);

  // Parsed by Python's json module, printed back in a fixed form.
  const fs::path out = config_.path() / "compare.jsonl";
  std::ofstream(out, std::ios::binary) << result.Out;
  // The script asserts the exact key set, a boolean hasTime, and that localDate and localSize are
  // null together. It then prints path, action and both sizes.
  const std::string script =
      "import json,sys\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "  o = json.loads(line)\n"
      "  assert set(o) == {'path','action','localSize','localDate','remoteSize','remoteDate',"
      "'hasTime'}, o\n"
      "  assert isinstance(o['hasTime'], bool)\n"
      "  assert (o['localDate'] is None) == (o['localSize'] is None)\n"
      "  print(o['path'], o['action'], o['localSize'], o['remoteSize'], sep='|')\n";
  const fs::path script_path = config_.path() / "parse.py";
  std::ofstream(script_path) << script;
  const std::string command = "/usr/bin/python3 " + script_path.string() + " " + out.string();
  std::string parsed;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
      parsed += buffer;
    // pclose gives 0 only when every line parsed and every assertion held.
    EXPECT_EQ(pclose(pipe), 0) << result.Out;
  }
  // Sizes are the byte counts placed: "remote b" is 8, "local a" 7, "hallo" 5 and "same c" 6. A
  // side without the file gives null, printed as None.
  EXPECT_THAT(Lines(parsed), UnorderedElementsAre("b.txt|Saugen|None|8", "a.txt|Pumpen|7|None",
                                                  "sub/Gr\u00FC\u00DFe \"1\".txt|Pumpen|5|None",
                                                  "c.txt|\u00B7|6|6"))
      << result.Out;

  // --json on sync is a usage error.
  const TCliResult wrong = RunCli(WithConfig({"sync", "--json", "Site"}));
  EXPECT_EQ(wrong.ExitCode, 64);
  EXPECT_THAT(wrong.Err, HasSubstr("--json gilt nur f\u00FCr compare."));
}

TEST_F(CliTest, AcceptFingerprintOnAPlainProfileIsOnlyNoted) {
  StartServer();
  PlaceSmallTree();
  AddProfile("Site", server_->password(), true);
  // 64 'a' digits are a well-formed fingerprint that matches nothing.
  const TCliResult result = RunCli(
      WithConfig({"--accept-fingerprint", "SHA256:" + std::string(64, 'a'), "compare", "Site"}));
  EXPECT_EQ(result.ExitCode, 0) << Describe(result);
  // A plain FTP profile only notes that it uses no FTPS, and stores no pin.
  EXPECT_THAT(result.Err, HasSubstr("benutzt kein FTPS"));
  EXPECT_EQ(THomeProfile("Site", ini_).TlsFingerprint, "");
}

// Over FTPS against vsftpd, which requires TLS for the login and every data connection and
// refuses a data connection that does not resume the control connection's session.
class CliFtpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = TVsftpdServer::TlsSkipReason();
    if (!reason.empty())
      GTEST_SKIP() << reason;
    server_ = StartTlsServer();
  }

  // Each call starts a server of its own; the moved-site case checks that two of them have
  // different certificates.
  static std::unique_ptr<TVsftpdServer> StartTlsServer() {
    TVsftpdServer::TOptions options;
    options.Tls = true;
    return std::make_unique<TVsftpdServer>(options);
  }

  // A profile for `server` with FTPS on and no certificate pinned.
  void StoreProfile(const TVsftpdServer& server, bool passive = true) {
    // Loads the stored "Site" profile when there is one; every FTPS profile here carries the
    // ignore entries for /skip/ and .bak.
    THomeProfile profile("Site", ini_);
    profile.FtpServer = server.host_port();
    profile.UserName = server.user();
    profile.Password = server.password();
    profile.SavePassword = true;
    profile.LocalRoot = local_.path().string();
    profile.RemoteRoot = server.remote_home() + "/site";
    profile.PasvMode = passive;
    profile.ListType = 2;
    profile.IgnoreDirs.Add("/skip/");
    profile.IgnoreExtensions.Add(".bak");
    profile.Ftps = true;
    profile.Save();
  }
  // Reads the pin from the INI file afresh, so it shows what the last run stored.
  std::string StoredPin() { return THomeProfile("Site", ini_).TlsFingerprint; }
  fs::path Remote() const { return server_->local_home() / "site"; }

  TCliResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config-dir", config_.path().string()});
    return RunCli(args);
  }

  TTempDir config_{"quillmar-cli-config"};
  TProfile ini_{(config_.path() / "Quillmar.ini").string()};
  TTempDir local_{"quillmar-cli-local"};
  std::unique_ptr<TVsftpdServer> server_;
};

TEST_F(CliFtpsTest, ACertificateIsTrustedOnlyWhenAcceptedAndThenForLaterRuns) {
  fs::create_directories(Remote());
  TSyncRig::GiveTreeToServer(Remote());
  Place(local_.path() / "index.html", "index", kEarlier);
  StoreProfile(*server_);
  const std::string print = server_->CertificateFingerprint();

  // Unknown: refused before the user name is sent, with the option that would trust it.
  const TCliResult unknown = Run({"sync", "Site"});
  // An unknown certificate gives exit 2 after AUTH TLS and before USER, and nothing is pinned.
  EXPECT_EQ(unknown.ExitCode, 2) << Describe(unknown);
  EXPECT_THAT(unknown.Err, HasSubstr("--accept-fingerprint " + print));
  EXPECT_THAT(unknown.Err, HasSubstr("AUTH TLS"));
  EXPECT_THAT(unknown.Err, Not(HasSubstr("S: USER")));
  EXPECT_EQ(StoredPin(), "");

  // Another fingerprint than the server's trusts nothing.
  const std::string other = "SHA256:" + std::string(64, '0');
  // A wrong fingerprint is quoted back and pins nothing.
  const TCliResult mismatch = Run({"--accept-fingerprint", other, "compare", "Site"});
  EXPECT_EQ(mismatch.ExitCode, 2) << Describe(mismatch);
  EXPECT_THAT(mismatch.Err, HasSubstr("angegebene Fingerabdruck " + other));
  EXPECT_EQ(StoredPin(), "");

  // Accepted: pinned in the profile, and the run (a second connection) needs no option.
  const TCliResult accepted = Run({"sync", "Site", "--accept-fingerprint", print});
  // With the server's own fingerprint the sync succeeds and stores it as the pin, which the run's
  // second connection then relies on.
  EXPECT_EQ(accepted.ExitCode, 0) << Describe(accepted);
  EXPECT_EQ(StoredPin(), print);
  EXPECT_EQ(Text(Remote() / "index.html"), "index");
  EXPECT_EQ(THomeProfile("Site", ini_).Password, server_->password())
      << "the stored password stays as it was";

  // Without the option the pinned certificate is trusted, and no hint about the option appears.
  const TCliResult later = Run({"compare", "Site"});
  EXPECT_EQ(later.ExitCode, 0) << Describe(later);
  EXPECT_THAT(later.Err, Not(HasSubstr("--accept-fingerprint")));
  EXPECT_THAT(Lines(later.Out), ElementsAre("\u00B7\tindex.html"));

  // The site moves to a server with another certificate: refused, both fingerprints named.
  std::unique_ptr<TVsftpdServer> moved = StartTlsServer();
  // This case needs a certificate different from the pinned one.
  ASSERT_NE(moved->CertificateFingerprint(), print);
  {
    // Only the server address changes, so the old pin stays in the profile.
    THomeProfile profile("Site", ini_);
    profile.FtpServer = moved->host_port();
    profile.Save();
  }
  const TCliResult changed = Run({"compare", "Site"});
  EXPECT_EQ(changed.ExitCode, 2) << Describe(changed);
  // The warning names the old pin and gives the option with the new fingerprint.
  EXPECT_THAT(changed.Err,
              AllOf(HasSubstr("WARNUNG"), HasSubstr(print),
                    HasSubstr("--accept-fingerprint " + moved->CertificateFingerprint())));
  EXPECT_THAT(changed.Err, Not(HasSubstr("S: USER")));
  // A refused certificate leaves the old pin in place.
  EXPECT_EQ(StoredPin(), print);
}

// The FTPS fixture, with a parameter for passive mode (true) or active mode.
class CliFtpsDecisionTableTest : public CliFtpsTest, public ::testing::WithParamInterface<bool> {};

// Every row of the decision table through compare and sync over FTPS.
TEST_P(CliFtpsDecisionTableTest, CompareAndSyncBringBothTreesInStep) {
  const std::vector<TFileCase> cases = Scenario();
  // Each case places its local and remote file, where it has one, with that case's time.
  for (const TFileCase& c : cases) {
    if (c.Local)
      PlaceFile(local_.path() / c.LocalPath, *c.Local, c.LocalTime);
    if (c.Remote)
      PlaceFile(Remote() / c.RemotePath, *c.Remote, c.RemoteTime);
  }
  TSyncRig::GiveTreeToServer(Remote());
  StoreProfile(*server_, GetParam());
  // Given to compare only: compare pins the certificate, so the sync needs no option.
  const std::vector<std::string> accept = {"--accept-fingerprint",
                                           server_->CertificateFingerprint()};

  TCliResult compared = Run({"compare", "Site", accept[0], accept[1]});
  ASSERT_EQ(compared.ExitCode, 0) << Describe(compared);
  // Multisets, because several rows share an action name.
  std::multiset<std::string> actions, expected_actions;
  for (const std::string& line : Lines(compared.Out))
    actions.insert(line.substr(0, line.find('\t')));
  for (const TFileCase& c : cases) {
    if (c.Proposal)
      expected_actions.insert(std::string(ActionNames[*c.Proposal]));
  }
  EXPECT_EQ(actions, expected_actions) << compared.Out;
  for (const TFileCase& c : cases) {
    // Rows with the same path on both sides and a real action must appear with that path; the
    // other rows are checked only through the counts above.
    if (c.Proposal && c.LocalPath == c.RemotePath && *c.Proposal != faNoAction) {
      EXPECT_THAT(Lines(compared.Out),
                  Contains(std::string(ActionNames[*c.Proposal]) + "\t" + c.LocalPath));
    }
  }

  const TCliResult synced = Run({"sync", "Site"});
  ASSERT_EQ(synced.ExitCode, 0) << Describe(synced);
  // The trees both sides must hold after the run, computed from the same rows.
  const TTreesAfterRun expected = TreesAfterRun(cases, false);
  EXPECT_EQ(TreeContents(local_.path()), expected.Local);
  EXPECT_EQ(TreeContents(Remote()), expected.Remote);
  // vsftpd refuses a data connection that does not resume the TLS session with 522.
  EXPECT_THAT(synced.Err, Not(HasSubstr("R: 522")));

  // A second compare finds both trees in step.
  const TCliResult again = Run({"compare", "Site"});
  EXPECT_EQ(again.ExitCode, 0) << Describe(again);
  for (const std::string& line : Lines(again.Out))
    EXPECT_EQ(line.substr(0, line.find('\t')), "\u00B7") << line;
}

// Names the two instances Passive and Active after their parameter.
INSTANTIATE_TEST_SUITE_P(Modes, CliFtpsDecisionTableTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// Over SFTP: a HOME of the test's own keeps the real ~/.ssh out of it, and no agent of the
// machine's may log in.
class CliSftpTest : public ::testing::Test {
 protected:
  // Stores an SFTP profile "Site" for server and user; adjust adds the password or key file, the
  // remote root and any host key.
  void StoreProfile(const std::string& server, const std::string& user,
                    const std::function<void(THomeProfile&)>& adjust) {
    THomeProfile profile("Site", ini_);
    profile.SetProtocol(TSiteProtocol::Sftp);
    profile.FtpServer = server;
    profile.UserName = user;
    profile.LocalRoot = local_.path().string();
    adjust(profile);
    profile.Save();
  }
  // The pinned SSH host key fingerprint as currently stored.
  std::string StoredPin() { return THomeProfile("Site", ini_).SshHostKey; }
  TCliResult Run(std::vector<std::string> args,
                 const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), {"--config-dir", config_.path().string()});
    return RunCli(args, env);
  }

  // RunCli copies this process's environment, so the child gets SSH_AUTH_SOCK removed and the HOME
  // set up by home_.
  TScopedEnv no_agent_{"SSH_AUTH_SOCK", std::nullopt};
  TTestHome home_;
  TTempDir config_{"quillmar-cli-config"};
  TProfile ini_{(config_.path() / "Quillmar.ini").string()};
  TTempDir local_{"quillmar-cli-local"};
};

TEST_F(CliSftpTest, AnUnknownHostKeyEndsWithTheLineToCopyAndIsPinnedWhenAccepted) {
  if (const std::string reason = TAsyncsshServer::SkipReason(); !reason.empty())
    GTEST_SKIP() << reason;
  TAsyncsshServer server;
  fs::create_directories(server.Root() / "site");
  Place(local_.path() / "index.html", "index", kEarlier);
  StoreProfile("127.0.0.1:" + std::to_string(server.Port()), server.User(), [&](THomeProfile& p) {
    p.Password = server.Password();
    p.SavePassword = true;
    p.RemoteRoot = "/site";
  });
  const std::string print = server.HostKeyFingerprint();

  // An unknown host key gives exit 2 before any login, with the key type and the option line to
  // copy.
  const TCliResult unknown = Run({"sync", "Site"});
  EXPECT_EQ(unknown.ExitCode, 2) << Describe(unknown);
  EXPECT_THAT(unknown.Err, AllOf(HasSubstr("Host-Schl\u00FCssel des Servers ist unbekannt"),
                                 HasSubstr("ssh-ed25519"),
                                 HasSubstr("\n  --accept-fingerprint " + print + "\n")));
  EXPECT_THAT(unknown.Err, Not(HasSubstr("Angemeldet")));
  // Nothing is pinned and nothing is uploaded.
  EXPECT_EQ(StoredPin(), "");
  EXPECT_EQ(Text(server.Root() / "site" / "index.html"), "<missing>");

  // The printed option accepts the key, pins it and lets the run upload.
  const TCliResult accepted = Run({"sync", "Site", "--accept-fingerprint", print});
  EXPECT_EQ(accepted.ExitCode, 0) << Describe(accepted);
  EXPECT_EQ(StoredPin(), print);
  EXPECT_EQ(Text(server.Root() / "site" / "index.html"), "index");

  const TCliResult later = Run({"compare", "Site"});
  EXPECT_EQ(later.ExitCode, 0) << Describe(later);
  // Later runs trust the pinned key without the option.
  EXPECT_THAT(later.Err, AllOf(HasSubstr("L = R (SFTP)"), Not(HasSubstr("--accept-fingerprint"))));
  EXPECT_THAT(Lines(later.Out), ElementsAre("\u00B7\tindex.html"));
}

TEST_F(CliSftpTest, ThePassphraseComesFromTheEnvironmentAndNoPasswordIsAsked) {
  if (const std::string reason = TSshdServer::SkipReason(); !reason.empty())
    GTEST_SKIP() << reason;
  TSshdServer server;
  fs::create_directories(server.Root() / "site");
  Place(server.Root() / "site" / "a.txt", "a", kEarlier);
  StoreProfile("127.0.0.1:" + std::to_string(server.Port()), server.User(), [&](THomeProfile& p) {
    p.KeyFile = server.PassphraseKeyFile().string();
    // The host key is pinned beforehand, so only the key file's passphrase is in question.
    p.SshHostKey = server.HostKeyFingerprint();
    p.RemoteRoot = (server.Root() / "site").string();
  });

  // Without QUILLMAR_PASSPHRASE the command gives exit 2 and reports the missing passphrase; no
  // password is asked for.
  const TCliResult without = Run({"compare", "Site"});
  EXPECT_EQ(without.ExitCode, 2) << Describe(without);
  EXPECT_THAT(without.Err, AllOf(HasSubstr("Keine Passphrase"), Not(HasSubstr("Kein Passwort:")),
                                 Not(HasSubstr("Passwort f\u00FCr Profil"))));

  // The passphrase from the environment unlocks the key, and it appears neither in the output nor
  // in the INI file.
  const TCliResult with =
      Run({"compare", "Site"}, {{"QUILLMAR_PASSPHRASE", TSshdServer::KeyPassphrase()}});
  EXPECT_EQ(with.ExitCode, 0) << Describe(with);
  EXPECT_THAT(Lines(with.Out), ElementsAre("Saugen\ta.txt"));
  EXPECT_THAT(with.Err, Not(HasSubstr(TSshdServer::KeyPassphrase())));
  EXPECT_THAT(Text(config_.path() / "Quillmar.ini"), Not(HasSubstr(TSshdServer::KeyPassphrase())));
}

}  // namespace
}  // namespace quillmar::testing
