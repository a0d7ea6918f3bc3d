// SFTP against OpenSSH's sshd (key login), in one run beside the tools a user would compare
// with, directly and through a relay that holds each direction back (a stand-in for a distant
// server; 10 ms each way, a 20 ms round trip):
//   transfer  a 64 MiB upload and download through TSftpConnection, login included, beside
//             OpenSSH's `sftp -b` on the same file; target: our throughput at least 0.5
//             (upload) and 0.8 (download) of sftp's
//   sync      300 files of 4 KiB in 30 directories uploaded by `quillmar-cli --connections 4
//             sync`, beside `lftp mirror -R --parallel=4 sftp://`; target at most 0.70 of lftp's
//             time
//   compare   a comparison of 20,000 identical files in 1,000 directories by quillmar-cli with
//             4 connections over SFTP, printed beside the same over FTP (pyftpdlib; with the
//             delay, every reply held back for the same round trip)
//
//   bench_sftp [--repeats N] [--only transfer|sync|compare] [--delay-ms MS] [--cli PATH]
//
// Every time is the best of the repeats; the contenders take turns. Each run is checked.
// Without root (sshd) nothing runs; without sftp, lftp or pyftpdlib the cases that need them
// are skipped; each is said, and the exit code is 0.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_options.h"
#include "cli_driver.h"
#include "lftp_driver.h"
#include "settings/profile_store.h"
#include "sftp/sftp_connection.h"
#include "support/cut_proxy.h"
#include "support/pyftpd_server.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"
#include "support/test_ftp_server.h"

namespace {

namespace fs = std::filesystem;
using quillmar::bench::CountTree;
using quillmar::bench::Expect;
using quillmar::bench::FindOnPath;
using quillmar::bench::LftpCommand;
using quillmar::bench::MakeEmptyDir;
using quillmar::bench::RunChecked;
using quillmar::bench::TCliHome;
using quillmar::bench::WriteSizedTree;
using quillmar::bench::WriteTreeFile;
using quillmar::testing::TCutProxy;
using quillmar::testing::TPyftpdServer;
using quillmar::testing::TSshdServer;
using quillmar::testing::TTempDir;
using Clock = std::chrono::steady_clock;

constexpr std::uintmax_t kLargeFile = std::uintmax_t{64} << 20;
constexpr int kSmallFile = 4096;
constexpr double kUploadTarget = 0.5;
constexpr double kDownloadTarget = 0.8;
constexpr double kSyncTarget = 0.70;
// What the sftp client and ssh know the server's host key under, whatever port they reach it on.
constexpr const char* kHostAlias = "quillmar-bench-sshd";

struct TOptions : quillmar::bench::TBenchOptions {
  TOptions() {
    DelayMs = 10;
    Cli = QUILLMAR_CLI_PATH;
  }
};

// One contender of a case: how it runs and what must be true after it.
struct TContender {
  std::string Name;
  std::function<void()> Run;
  std::function<void()> Check;
};

// The best wall time of each contender; `reset` runs untimed before each run.
std::vector<double> BestSeconds(int repeats, const std::function<void()>& reset,
                                const std::vector<TContender>& contenders) {
  std::vector<double> best(contenders.size(), 1e300);
  for (int i = 0; i < repeats; ++i) {
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      reset();
      const auto start = Clock::now();
      contenders[c].Run();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (contenders[c].Check)
        contenders[c].Check();
      best[c] = std::min(best[c], seconds);
    }
  }
  return best;
}

const char* Verdict(bool met) {
  return met ? "ok" : "MISSED";
}

class TSftpBench {
 public:
  TSftpBench(const TOptions& options, std::string sftp, std::string lftp)
      : options_(options), sftp_(std::move(sftp)), lftp_(std::move(lftp)), home_(options.Cli) {
    delayed_ =
        std::make_unique<TCutProxy>(server_.Port(), std::chrono::milliseconds(options.DelayMs));
    // ssh reads the host key from a file of its own, named by an alias instead of a port.
    std::string line = server_.KnownHostsLine();
    line = std::string(kHostAlias) + line.substr(line.find(' '));
    std::ofstream(KnownHosts()) << line << "\n";
    std::ofstream(SshWrapper()) << "#!/bin/sh\nexec /usr/bin/ssh " << SshOptions() << " \"$@\"\n";
    fs::permissions(SshWrapper(), fs::perms(0755));
  }

  void TransferCase() {
    const fs::path source = work_.path() / "gross.bin";
    WriteTreeFile(source, kLargeFile, 'q');
    const fs::path remote = server_.Root() / "gross.bin";
    const fs::path local_copy = work_.path() / "kopie.bin";
    for (const bool delayed : {false, true}) {
      const int port = delayed ? delayed_->Port() : server_.Port();
      const std::string where = delayed ? Delayed() : "direct";
      const auto remote_whole = [&] { ExpectSize(remote, "the server"); };
      const auto local_whole = [&] { ExpectSize(local_copy, "the local copy"); };
      const std::vector<double> up = BestSeconds(
          options_.Repeats, [&] { fs::remove(remote); },
          {{"quillmar", [&] { OurUpload(port, source); }, remote_whole},
           {"sftp", [&] { Sftp(port, "put " + source.string() + " " + remote.string()); },
            remote_whole}});
      Report("upload-64M", where, up, kUploadTarget);
      WriteTreeFile(remote, kLargeFile, 'r');
      const std::vector<double> down = BestSeconds(
          options_.Repeats, [&] { fs::remove(local_copy); },
          {{"quillmar", [&] { OurDownload(port, local_copy); }, local_whole},
           {"sftp", [&] { Sftp(port, "get " + remote.string() + " " + local_copy.string()); },
            local_whole}});
      Report("download-64M", where, down, kDownloadTarget);
    }
  }

  void SyncCase() {
    const fs::path local = work_.path() / "sync-local";
    MakeEmptyDir(local);
    WriteSizedTree(local, 30, 10, kSmallFile);
    const fs::path site = server_.Root() / "site";
    const auto whole = [&] {
      const quillmar::bench::TTreeCount count = CountTree(site);
      Expect(count.Files == 300 && count.Bytes == 300u * kSmallFile,
             "the server holds " + std::to_string(count.Files) + " files, not 300");
    };
    // Without the temporary name a file costs a round trip less, as lftp writes it.
    TCliHome in_place(options_.Cli);
    for (const bool delayed : {false, true}) {
      const int port = delayed ? delayed_->Port() : server_.Port();
      SaveSftpProfile(home_, port, local, true);
      SaveSftpProfile(in_place, port, local, false);
      const auto quillmar = [&](const TCliHome& home) {
        return [&] {
          Run("quillmar", home.Command({"--connections", "4", "sync", "Bench", "--only", "pump"}));
        };
      };
      const std::vector<double> best =
          BestSeconds(options_.Repeats, [&] { MakeEmptyDir(site); },
                      {{"quillmar 4", quillmar(home_), whole},
                       {"quillmar 4 in place", quillmar(in_place), whole},
                       {"lftp",
                        [&] {
                          Run("lftp", Lftp(port, "mirror -R --parallel=4 \"" + local.string() +
                                                     "\" \"" + site.string() + "\""));
                        },
                        whole}});
      const double ratio = best[0] / best[2];
      std::printf(
          "sync-300x4k %s: quillmar 4 connections %.2f s (without temporary names %.2f s), "
          "lftp --parallel=4 %.2f s; quillmar / lftp %.2f (target <= %.2f) %s, without "
          "temporary names %.2f\n",
          (delayed ? Delayed() : std::string("direct")).c_str(), best[0], best[1], best[2], ratio,
          kSyncTarget, Verdict(ratio <= kSyncTarget), best[1] / best[2]);
      std::fflush(stdout);
    }
  }

  void CompareCase(bool with_ftp) {
    const fs::path local = work_.path() / "compare-local";
    MakeEmptyDir(local);
    WriteSizedTree(local, 1000, 20, 16);
    const fs::path site = server_.Root() / "site";
    MakeEmptyDir(site);
    WriteSizedTree(site, 1000, 20, 16);
    std::unique_ptr<TPyftpdServer> ftp[2];
    TCliHome ftp_home(options_.Cli);
    for (const bool delayed : {false, true}) {
      const int port = delayed ? delayed_->Port() : server_.Port();
      SaveSftpProfile(home_, port, local, true);
      std::vector<TContender> contenders{
          {"quillmar SFTP",
           [&] {
             Run("quillmar", home_.Command({"--connections", "4", "compare", "Bench"}));
           },
           {}}};
      if (with_ftp) {
        TPyftpdServer::TOptions server;
        server.ReplyDelayMs = delayed ? 2 * options_.DelayMs : 0;
        ftp[delayed] = std::make_unique<TPyftpdServer>(server);
        const fs::path ftp_site = ftp[delayed]->root() / "site";
        MakeEmptyDir(ftp_site);
        WriteSizedTree(ftp_site, 1000, 20, 16);
        ftp_home.SaveProfile(
            ftp[delayed]->host_port(), ftp[delayed]->user(), ftp[delayed]->password(), local,
            "/site",
            [](quillmar::THomeProfile& profile) { profile.ListType = quillmar::kListTypeNormal; });
        contenders.push_back(
            {"quillmar FTP",
             [&] {
               Run("quillmar", ftp_home.Command({"--connections", "4", "compare", "Bench"}));
             },
             {}});
      }
      const std::vector<double> best = BestSeconds(
          options_.Repeats, [] {}, contenders);
      std::printf("compare-20000 %s: quillmar 4 connections over SFTP %.2f s",
                  (delayed ? Delayed() : std::string("direct")).c_str(), best[0]);
      if (with_ftp)
        std::printf(", over FTP (pyftpdlib%s) %.2f s; SFTP / FTP %.2f",
                    delayed ? ", replies held back for the same round trip" : "", best[1],
                    best[0] / best[1]);
      std::printf("\n");
      std::fflush(stdout);
    }
  }

 private:
  std::string Delayed() const {
    return "through the relay (" + std::to_string(options_.DelayMs) + " ms each way)";
  }

  fs::path KnownHosts() const { return work_.path() / "known_hosts"; }
  fs::path SshWrapper() const { return work_.path() / "ssh-for-lftp"; }

  std::string SshOptions() const {
    return "-i '" + server_.KeyFile().string() +
           "' -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile='" +
           KnownHosts().string() + "' -o HostKeyAlias=" + kHostAlias + " -o IdentitiesOnly=yes";
  }

  quillmar::TSftpOptions OurOptions(int port) const {
    quillmar::TSftpOptions options;
    options.Server = "127.0.0.1:" + std::to_string(port);
    options.User = server_.User();
    options.KeyFile = server_.KeyFile().string();
    options.PinnedHostKey = server_.HostKeyFingerprint();
    options.UseAgent = false;
    return options;
  }

  void OurUpload(int port, const fs::path& source) const {
    quillmar::TSftpConnection connection(OurOptions(port));
    connection.Open();
    quillmar::TUploadJob job;
    job.LocalPath = source.string();
    job.RemoteDir = server_.Root().string() + "/";
    job.Name = source.filename().string();
    connection.Upload(job);
    connection.Disconnect(true);
  }

  void OurDownload(int port, const fs::path& target) const {
    quillmar::TSftpConnection connection(OurOptions(port));
    connection.Open();
    connection.Download(server_.Root().string() + "/gross.bin", target.string(),
                        static_cast<std::int64_t>(kLargeFile));
    connection.Disconnect(true);
  }

  // OpenSSH's client in batch mode, on the key and the host key of the fixture.
  void Sftp(int port, const std::string& command) const {
    const fs::path batch = work_.path() / "sftp-batch";
    std::ofstream(batch) << command << "\n";
    Run("sftp", {sftp_, "-q", "-b", batch.string(), "-P", std::to_string(port), "-i",
                 server_.KeyFile().string(), "-o", "StrictHostKeyChecking=yes", "-o",
                 "UserKnownHostsFile=" + KnownHosts().string(), "-o",
                 std::string("HostKeyAlias=") + kHostAlias, "-o", "IdentitiesOnly=yes",
                 server_.User() + "@127.0.0.1"});
  }

  // lftp as a user would call it over sftp://, its ssh told the fixture's key and host key.
  std::vector<std::string> Lftp(int port, const std::string& command) const {
    return LftpCommand(lftp_, "set sftp:connect-program '" + SshWrapper().string() + "'; ",
                       "-u " + server_.User() + ", sftp://127.0.0.1:" + std::to_string(port),
                       command);
  }

  void Run(const std::string& name, const std::vector<std::string>& command) const {
    RunChecked(name, command, work_.path() / "output.txt");
  }

  void SaveSftpProfile(TCliHome& home, int port, const fs::path& local, bool atomic) {
    home.SaveProfile("127.0.0.1:" + std::to_string(port), server_.User(), "", local,
                     server_.Root().string() + "/site/",
                     [this, atomic](quillmar::THomeProfile& profile) {
                       profile.SetProtocol(quillmar::TSiteProtocol::Sftp);
                       profile.KeyFile = server_.KeyFile().string();
                       profile.SshHostKey = server_.HostKeyFingerprint();
                       profile.AtomicUpload = atomic;
                       profile.ListType = quillmar::kListTypeNormal;
                     });
  }

  static void ExpectSize(const fs::path& path, const std::string& side) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    Expect(!error && size == kLargeFile,
           side + " holds " + std::to_string(error ? 0 : size) + " bytes, not 64 MiB");
  }

  static void Report(const char* name, const std::string& where, const std::vector<double>& best,
                     double target) {
    const double mib = static_cast<double>(kLargeFile) / (1 << 20);
    const double ratio = best[1] / best[0];
    std::printf(
        "%s %s: quillmar %.1f MiB/s, sftp %.1f MiB/s; quillmar / sftp %.2f "
        "(target >= %.2f) %s\n",
        name, where.c_str(), mib / best[0], mib / best[1], ratio, target, Verdict(ratio >= target));
    std::fflush(stdout);
  }

  TOptions options_;
  std::string sftp_;
  std::string lftp_;
  TSshdServer server_;
  std::unique_ptr<TCutProxy> delayed_;
  TCliHome home_;
  TTempDir work_{"bench-sftp"};
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
  return quillmar::bench::ParseBenchOptions(argc, argv, options, {"transfer", "sync", "compare"});
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: bench_sftp [--repeats N] [--only transfer|sync|compare] [--delay-ms MS] "
                 "[--cli PATH]\n");
    return 64;
  }
  if (const std::string reason = TSshdServer::SkipReason(); !reason.empty()) {
    std::printf("skipped: %s\n", reason.c_str());
    return 0;
  }
  const std::string sftp = FindOnPath("sftp");
  const std::string lftp = FindOnPath("lftp");
  std::printf("bench_sftp: OpenSSH sshd, key login; relay %d ms each way; best of %d\n",
              options.DelayMs, options.Repeats);
  try {
    TSftpBench bench(options, sftp, lftp);
    if (options.Wants("transfer")) {
      if (sftp.empty())
        std::printf("skipped transfer: OpenSSH's sftp is not installed (openssh-client)\n");
      else
        bench.TransferCase();
    }
    if (options.Wants("sync")) {
      if (lftp.empty())
        std::printf("skipped sync: lftp is not installed (scripts/install-deps.sh installs it)\n");
      else
        bench.SyncCase();
    }
    if (options.Wants("compare")) {
      const std::string reason = TPyftpdServer::SkipReason();
      if (!reason.empty())
        std::printf("compare without the FTP figure: %s\n", reason.c_str());
      bench.CompareCase(reason.empty());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_sftp: %s\n", error.what());
    return 1;
  }
  return 0;
}
