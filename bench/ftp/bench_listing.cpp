// Peak memory of one large directory listing: LIST over a data connection, the listing written
// to a protocol file, and parsed into entries, as the remote scan does it.
//
//   bench_listing [MiB] [passive|active]     defaults: 350 MiB, passive
//
// The listing comes from a scripted server in this process; the client runs in a child process
// of its own, whose VmHWM (peak resident memory) is read before and after each step. Prints the
// peaks above the child's start and their ratio to the listing's size; the target is at most 3.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ftp/ftp_file.h"
#include "ftp/ftp_socket.h"
#include "ftp/listing_log.h"
#include "ftp/listing_parser.h"
#include "log/file_logger.h"
#include "support/fault_server.h"

extern char** environ;

namespace {

using quillmar::testing::TFaultServer;
using quillmar::testing::TFaultSession;

constexpr double kTargetRatio = 3.0;

// A recursive listing as vsftpd writes it: a section of 40 files per directory.
std::string MakeListing(std::int64_t size) {
  std::string text;
  text.reserve(static_cast<std::size_t>(size) + 200);
  char line[200];
  for (std::int64_t i = 0; static_cast<std::int64_t>(text.size()) < size; ++i) {
    if (i % 40 == 0) {
      std::snprintf(line, sizeof line, "\r\n./htdocs/section%06lld/pages:\r\ntotal 160\r\n",
                    static_cast<long long>(i / 40));
      text += line;
    }
    std::snprintf(line, sizeof line,
                  "-rw-r--r--    1 1000     1000        %6lld Dec 12 15:21 page_%08lld.html\r\n",
                  static_cast<long long>(i * 7919 % 999999), static_cast<long long>(i));
    text += line;
  }
  return text;
}

std::int64_t PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::int64_t kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

// The child: one listing as the remote scan takes it. Prints the peak after each step, in KiB
// above the peak before the listing.
int RunClient(const std::string& host_port, bool passive, const std::string& log_file) {
  quillmar::TFtpSocket ftp;
  ftp.SetPeer(host_port);
  ftp.User = "bench";
  ftp.Password = "bench";
  ftp.Connect("");
  ftp.SetPassive(passive);
  const std::int64_t base = PeakKiB();
  std::string listing = ftp.List("/htdocs/", "-laR");
  const std::int64_t listed = PeakKiB();
  {
    quillmar::TFileLogger logger(log_file, false);
    quillmar::LogListing(logger, "Inhaltsverzeichnis von /htdocs/", listing);
  }
  const std::int64_t logged = PeakKiB();
  quillmar::TLinkList entries;
  const auto size = static_cast<long long>(listing.size());
  quillmar::ConsumeListingText(listing, entries, quillmar::Now(), true);
  const std::int64_t parsed = PeakKiB();
  std::printf("%lld %lld %lld %lld %d\n", size, static_cast<long long>(listed - base),
              static_cast<long long>(logged - base), static_cast<long long>(parsed - base),
              entries.Count);
  ftp.Quit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--client")
    return RunClient(argv[2], std::string(argv[3]) == "passive", argv[4]);

  const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 350;
  const bool passive = argc <= 2 || std::string(argv[2]) != "active";
  const std::string listing = MakeListing(mib << 20);
  TFaultServer server([&](TFaultSession& s) {
    s.Timeout = std::chrono::seconds(600);
    s.Login();
    const std::string first = s.NextCommand();
    if (first == "PASV") {
      s.Send(s.OpenPassive() + "\r\n");
      s.Expect("LIST -laR /htdocs/", "150 Here it comes");
      s.AcceptData();
    } else {
      s.Send("200 PORT command successful\r\n");
      s.Expect("LIST -laR /htdocs/", "150 Here it comes");
      s.ConnectData(first);
    }
    s.SendData(listing);
    s.CloseData();
    s.Send("226 Done\r\n");
    s.Answer("221 Bye");
  });

  char log_file[] = "/tmp/quillmar-bench-listing-XXXXXX";
  const int log_fd = mkstemp(log_file);
  if (log_fd >= 0)
    close(log_fd);
  int out[2];
  if (pipe(out) != 0)
    return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args{"/proc/self/exe", "--client", server.HostAndPort(),
                                passive ? "passive" : "active", log_file};
  std::vector<char*> argp;
  for (std::string& arg : args)
    argp.push_back(arg.data());
  argp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argp.data(), environ) != 0)
    return 1;
  close(out[1]);
  std::string reply;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    reply.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  std::remove(log_file);

  long long size = 0, listed = 0, logged = 0, parsed = 0;
  int entries = 0;
  if (std::sscanf(reply.c_str(), "%lld %lld %lld %lld %d", &size, &listed, &logged, &parsed,
                  &entries) != 5 ||
      size != static_cast<long long>(listing.size())) {
    std::fprintf(stderr, "client failed (status %d): %s\n", status, reply.c_str());
    return 1;
  }
  const double mib_size = static_cast<double>(size) / (1 << 20);
  auto ratio = [&](long long kib) { return static_cast<double>(kib) / 1024.0 / mib_size; };
  std::printf("listing %.1f MiB, %d entries, %s mode\n", mib_size, entries,
              passive ? "passive" : "active");
  std::printf(
      "peak above start: after LIST %.1f MiB (%.2fx), after the log %.1f MiB (%.2fx), "
      "after parsing %.1f MiB (%.2fx); target <= %.1fx: %s\n",
      listed / 1024.0, ratio(listed), logged / 1024.0, ratio(logged), parsed / 1024.0,
      ratio(parsed), kTargetRatio, ratio(parsed) <= kTargetRatio ? "met" : "MISSED");
  return 0;
}
