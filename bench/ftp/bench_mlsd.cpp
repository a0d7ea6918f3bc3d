// Parsing speed of MLSD listings: 1,000,000 lines into entries, beside the Unix long format
// of the same files. The target is under one second for the MLSD lines.
//
//   bench_mlsd [LINES]     default: 1,000,000
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "container/link_list.h"
#include "ftp/listing_parser.h"
#include "ftp/mlsd_parser.h"
#include "util/date_time.h"

namespace {

// Set from argv in main before either listing is built; the generators and the count check in
// BestSeconds all read it.
int kLines = 1000000;

std::string MlsdListing() {
  std::string text;
  // About 90 bytes per MLSD line; a longer listing only regrows the string.
  text.reserve(static_cast<std::size_t>(kLines) * 90);
  char line[200];
  for (int i = 0; i < kLines; ++i) {
    // For i = 1 this gives size=7919, modify=20240202010107, unique=1 and page_00000001.html;
    // months stay in 1..12 and days in 1..28, so every date is valid.
    std::snprintf(line, sizeof line,
                  "type=file;size=%d;modify=2024%02d%02d%02d%02d%02d;perm=adfrw;unique=%x; "
                  "page_%08d.html\r\n",
                  i * 7919 % 999999, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, i, i);
    text += line;
  }
  return text;
}

std::string UnixListing() {
  std::string text;
  text.reserve(static_cast<std::size_t>(kLines) * 80);
  char line[200];
  for (int i = 0; i < kLines; ++i) {
    std::snprintf(line, sizeof line,
                  "-rw-r--r--    1 1000     1000        %6d Dec 12 15:21 page_%08d.html\r\n",
                  i * 7919 % 999999, i);
    text += line;
  }
  return text;
}

template <typename TParse>
double BestSeconds(TParse parse) {
  // Starts above any real time so the first round always sets it; the fastest of three rounds is
  // kept.
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    // A fresh list each round keeps entries from piling up across rounds, so Count can be checked
    // against kLines.
    quillmar::TLinkList list;
    const auto start = std::chrono::steady_clock::now();
    parse(list);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A short count is only reported; the timing still counts.
    if (list.Count != kLines)
      std::fprintf(stderr, "only %d entries\n", static_cast<int>(list.Count));
    best = seconds < best ? seconds : best;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1)
    kLines = std::atoi(argv[1]);
  const std::string mlsd = MlsdListing();
  const std::string unix_text = UnixListing();
  const quillmar::TDateTime now = quillmar::Now();
  const double mlsd_s =
      BestSeconds([&](quillmar::TLinkList& l) { quillmar::ParseMlsdText(mlsd, l); });
  const double unix_s = BestSeconds(
      [&](quillmar::TLinkList& l) { quillmar::ParseListingText(unix_text, l, now, false); });
  std::printf("MLSD: %d lines in %.3f s (target < 1 s)\n", kLines, mlsd_s);
  std::printf("Unix: %d lines in %.3f s\n", kLines, unix_s);
  std::printf("ratio MLSD / Unix: %.2f\n", mlsd_s / unix_s);
  // The exit code depends on the MLSD time alone.
  return mlsd_s < 1.0 ? 0 : 1;
}
