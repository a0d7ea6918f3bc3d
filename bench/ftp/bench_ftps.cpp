// FTPS against vsftpd on loopback (TLS required, session reuse enforced):
//   - 256 MiB upload and download, passive, TLS 1.2, beside curl --ssl-reqd on the same server in
//     the same run; target: at least 0.9 of curl's throughput;
//   - a comparison of 20,000 files (LIST type 2) over FTPS (TLS 1.3) beside the same comparison
//     over plain FTP; target: at most 1.3 times the plain time. Printed twice: the wall time, which
//     includes the server's own cost of TLS, and the processor time of this process alone.
//
//   bench_ftps [MiB] [repeats]     defaults: 256 MiB, best of 3
//
// Needs root (vsftpd), openssl and curl; says so and exits 0 without them.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "best_time.h"
#include "ftp/ftp_socket.h"
#include "log/logger.h"
#include "quiet_host.h"
#include "settings/home_profile.h"
#include "settings/profile.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/vsftpd_server.h"
#include "sync/engine.h"
#include "sync/host.h"
#include "util/message_box.h"

using quillmar::bench::BestSeconds;
using quillmar::bench::TQuietHost;

namespace {

namespace fs = std::filesystem;
using quillmar::testing::TTempDir;
using quillmar::testing::TVsftpdServer;

constexpr double kTransferTarget = 0.9;
constexpr double kCompareTarget = 1.3;

void Expect(bool condition, const std::string& what) {
  if (!condition)
    throw std::runtime_error(what);
}

// Writes blocks of 65,536 words (512 KiB) from a fixed-seed generator, so each run sends the same
// bytes. The last block is cut to what is left: 1 MiB plus 100 bytes is two full blocks and 100
// bytes. The stream is checked only once, after every write.
void WriteRandomFile(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(1 << 16);
  for (std::uint64_t written = 0; written < size;) {
    for (auto& word : block)
      word = random();
    const std::uint64_t count = std::min<std::uint64_t>(size - written, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count));
    written += count;
  }
  Expect(static_cast<bool>(out), "cannot write " + path.string());
}

// `dirs` directories of `files` files of 64 bytes, all with one modification time.
void BuildTree(const fs::path& root, int dirs, int files) {
  const std::string content(64, 'q');
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  for (int d = 0; d < dirs; ++d) {
    const fs::path dir = root / ("dir" + std::to_string(1000 + d));
    fs::create_directories(dir);
    for (int f = 0; f < files; ++f) {
      const std::string path = (dir / ("file" + std::to_string(100 + f) + ".html")).string();
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      Expect(fd >= 0, "cannot create " + path);
      Expect(::write(fd, content.data(), content.size()) == 64, "cannot write " + path);
      ::futimens(fd, times);
      ::close(fd);
    }
  }
}

// Builds a fresh profile for each call and runs one comparison. It throws unless the comparison
// completes and proposes no action, so both trees must match exactly.
void Compare(const TVsftpdServer& server, const fs::path& local, const fs::path& ini_path) {
  quillmar::TProfile ini(ini_path.string());
  TQuietHost host;
  quillmar::TSyncEngine engine(host);
  auto profile = std::make_unique<quillmar::THomeProfile>("", ini);
  profile->Name = "Bench";
  profile->FtpServer = server.host_port();
  profile->UserName = server.user();
  profile->Password = server.password();
  profile->LocalRoot = local.string();
  profile->RemoteRoot = server.remote_home() + "/site";
  profile->PasvMode = true;
  profile->ListType = 2;
  // FTPS with a pinned fingerprint only when the server reports a certificate fingerprint; with an
  // empty one the same call runs plain FTP.
  profile->Ftps = !server.CertificateFingerprint().empty();
  profile->TlsFingerprint = server.CertificateFingerprint();
  engine.SetProfile(std::move(profile));
  engine.RunComparison(false);
  Expect(engine.LastComparison.Completed, "comparison failed: " + engine.LastComparison.Error);
  Expect(engine.LastComparison.Actions == 0, "the trees differ");
}

// User plus system time of this process, from getrusage; the servers and curl do not count.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// at_least chooses the direction: throughput must reach its target, times must stay below theirs.
void ReportRatio(const char* what, double ratio, double target, bool at_least) {
  const bool ok = at_least ? ratio >= target : ratio <= target;
  std::printf("%s: ratio %.2f (target %s %.2f) %s\n", what, ratio, at_least ? ">=" : "<=", target,
              ok ? "ok" : "MISSED");
  std::fflush(stdout);
}

class TBench {
 public:
  // tls_server_ is started in the initializer with TLS 1.2 options; the body writes the source
  // file into work_ once, and every transfer case reuses it.
  TBench(std::uint64_t size, int repeats)
      : size_(size), repeats_(repeats), tls_server_(TlsOptions()) {
    source_ = work_.path() / "source.bin";
    WriteRandomFile(source_, size_);
  }

  void TransferCase(bool upload) {
    const fs::path remote_file = tls_server_.local_home() / "bench.bin";
    const fs::path local_file = work_.path() / "download.bin";
    // Runs before each timed transfer. A download needs the file on the server, so the source is
    // copied only when none is there. An upload removes the remote file, so every store creates it
    // anew. The local download target is always removed.
    const auto reset = [&] {
      std::error_code ignored;
      fs::remove(local_file, ignored);
      if (upload)
        fs::remove(remote_file, ignored);
      else if (!fs::exists(remote_file))
        fs::copy_file(source_, remote_file);
    };
    const auto check = [&] {
      // Checks only the size of the file that arrived, not its contents.
      Expect(fs::file_size(upload ? remote_file : local_file) == size_, "incomplete transfer");
    };
    // Each run opens its own session, with connect, login and the TLS handshake, so it pays the
    // same setup as the separate curl process.
    const auto ours = [&] {
      quillmar::TFtpSocket ftp;
      ftp.UseTls = true;
      ftp.PinnedFingerprint = tls_server_.CertificateFingerprint();
      ftp.SetPeer(tls_server_.host_port());
      ftp.User = tls_server_.user();
      ftp.Password = tls_server_.password();
      ftp.Connect("");
      ftp.SetPassive(true);
      ftp.SetTransferType(quillmar::ttBinary);
      ftp.ChangeDir(tls_server_.remote_home());
      if (upload)
        ftp.Store(source_.string(), "bench.bin");
      else
        ftp.Retrieve(local_file.string(), "bench.bin");
      ftp.Quit();
      ftp.Close();
      check();
    };
    const std::string url = "ftp://127.0.0.1:" + std::to_string(tls_server_.port()) +
                            tls_server_.remote_home() + "/bench.bin";
    // --disable-epsv and --ftp-pasv make curl use PASV, as ours does; every path and the
    // credentials are put in single quotes for the shell.
    const std::string command = "curl -sS --ssl-reqd --cacert '" +
                                tls_server_.CertificateFile().string() +
                                "' --disable-epsv --ftp-pasv -u '" + tls_server_.user() + ":" +
                                tls_server_.password() + "' " +
                                (upload ? "-T '" + source_.string() + "' '" + url + "'"
                                        : "-o '" + local_file.string() + "' '" + url + "'");
    const auto curl = [&] {
      Expect(std::system(command.c_str()) == 0, "curl failed: " + command);
      check();
    };
    // The first result is taken as quillmar's time and the second as curl's.
    const auto [mine, theirs] = BestSeconds(repeats_, reset, ours, curl);
    const double mib = static_cast<double>(size_) / (1 << 20);
    std::printf("%s over FTPS: quillmar %.1f MiB/s, curl %.1f MiB/s\n",
                upload ? "upload" : "download", mib / mine, mib / theirs);
    // Throughput is size over time, so the ratio is curl's time over ours: 2.0 s for curl against
    // 2.2 s for ours gives 0.91, which meets 0.9.
    ReportRatio(upload ? "upload throughput quillmar/curl" : "download throughput quillmar/curl",
                theirs / mine, kTransferTarget, true);
  }

  void CompareCase() {
    // Two servers of this case's own, plain and TLS, both serving copies of one local tree, so the
    // two comparisons do the same work.
    TVsftpdServer plain_server;
    TVsftpdServer::TOptions tls13;
    tls13.Tls = true;
    TVsftpdServer tls_server(tls13);
    const fs::path local = work_.path() / "cmp-local";
    // 1000 directories of 20 files: 20,000 files in all.
    BuildTree(local, 1000, 20);
    for (const TVsftpdServer* server : {&plain_server, &tls_server}) {
      const fs::path remote = server->local_home() / "site";
      fs::create_directories(remote);
      fs::copy(local, remote, fs::copy_options::recursive);
      // The copy keeps contents but not dates.
      for (const auto& entry : fs::recursive_directory_iterator(remote)) {
        if (entry.is_regular_file())
          fs::last_write_time(entry.path(),
                              fs::last_write_time(local / fs::relative(entry.path(), remote)));
      }
    }
    // One settings file serves every Compare call on both sides.
    const fs::path ini = work_.path() / "bench.ini";
    // Beside the wall time, the processor time of this process alone: what TLS costs the
    // client, apart from the time the server takes to produce its listing over TLS.
    double cpu[2] = {1e300, 1e300};
    // Keeps the smallest processor time per side, apart from the wall times, so the two minima can
    // come from different repetitions.
    auto timed = [&](int side, const TVsftpdServer& server) {
      const double before = ProcessCpuSeconds();
      Compare(server, local, ini);
      cpu[side] = std::min(cpu[side], ProcessCpuSeconds() - before);
    };
    const auto [tls, plain] = BestSeconds(
        repeats_, [] {}, [&] { timed(0, tls_server); }, [&] { timed(1, plain_server); });
    std::printf("compare 20,000 files (type 2): FTPS %.3f s, plain FTP %.3f s\n", tls, plain);
    ReportRatio("compare time FTPS/plain", tls / plain, kCompareTarget, false);
    std::printf("compare, processor time of quillmar alone: FTPS %.3f s, plain FTP %.3f s\n",
                cpu[0], cpu[1]);
    ReportRatio("compare processor time FTPS/plain", cpu[0] / cpu[1], kCompareTarget, false);
    // For reference: the bare recursive listing by curl from the same two servers, which shows
    // how much of the difference the server's TLS side costs.
    double listing[2] = {0, 0};
    // Wall times alone: quillmar is not involved here, and the third callable is empty, so only
    // the first result of BestSeconds is used.
    for (const bool secure : {false, true}) {
      const TVsftpdServer& server = secure ? tls_server : plain_server;
      const std::string command =
          std::string("curl -sS -o /dev/null ") +
          (secure ? "--ssl-reqd --cacert '" + server.CertificateFile().string() + "' " : "") +
          "--disable-epsv -u '" + server.user() + ":" + server.password() +
          "' -X 'LIST -laR' 'ftp://127.0.0.1:" + std::to_string(server.port()) +
          server.remote_home() + "/site/'";
      listing[secure ? 1 : 0] =
          BestSeconds(
              repeats_, [] {},
              [&] { Expect(std::system(command.c_str()) == 0, "curl failed: " + command); }, [] {})
              .first;
    }
    std::printf("reference, curl LIST -laR alone: FTPS %.3f s, plain FTP %.3f s, ratio %.2f\n",
                listing[1], listing[0], listing[1] / listing[0]);
  }

 private:
  static TVsftpdServer::TOptions TlsOptions() {
    TVsftpdServer::TOptions options;
    options.Tls = true;
    // TLS 1.2 for the race with curl: over TLS 1.3 curl closes an upload's data connection over
    // the unread session ticket, and vsftpd answers the reset with 426.
    options.AllowTls13 = false;
    return options;
  }

  std::uint64_t size_;
  int repeats_;
  TVsftpdServer tls_server_;
  TTempDir work_{"quillmar-bench-ftps"};
  fs::path source_;
};

}  // namespace

int main(int argc, char** argv) {
  // The checks run in order (vsftpd, then openssl, then curl), and the first reason found is the
  // one printed.
  std::string reason = TVsftpdServer::SkipReason();
  if (reason.empty())
    reason = quillmar::testing::OpenSslSkipReason();
  if (reason.empty() && std::system("curl --version >/dev/null 2>&1") != 0)
    reason = "curl is missing";
  if (!reason.empty()) {
    std::printf("bench_ftps: skipped: %s\n", reason.c_str());
    return 0;
  }
  // The size is taken in MiB and shifted to bytes; the repeat count is never below 1.
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  try {
    TBench bench(mib << 20, repeats);
    std::printf("bench_ftps: %llu MiB file, vsftpd with TLS on 127.0.0.1, best of %d\n",
                static_cast<unsigned long long>(mib), repeats);
    bench.TransferCase(true);
    // The download can start with the file the last upload left on the server; its reset copies
    // the source only when no file is there.
    bench.TransferCase(false);
    bench.CompareCase();
  } catch (const std::exception& error) {
    std::printf("bench_ftps: failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
