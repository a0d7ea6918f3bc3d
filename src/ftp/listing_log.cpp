#include "ftp/listing_log.h"

#include <string>

namespace quillmar {
namespace {

constexpr std::size_t kPieceSize = std::size_t{1} << 20;
// Level 0 has no prefix, so a piece continues the listing in the file as it was received.
constexpr int kContinuation = 0;

}  // namespace

void LogListing(TLogger& Logger, std::string_view Heading, std::string_view Listing) {
  // The heading goes out with the first piece, in one line of the log: the listers of a
  // comparison share the protocol file, and another's listing must not come between the two.
  std::string head = std::string(Heading) + ":\r\n";
  int level = llReceived;
  const auto write = [&](std::string_view piece) {
    Logger.Log(level, head.empty() ? std::string(piece) : head.append(piece));
    head.clear();
    level = kContinuation;
  };
  // Each piece ends just before a line end; the logger puts CR LF there again.
  while (Listing.size() > kPieceSize) {
    std::size_t end = Listing.find('\n', kPieceSize);
    if (end == std::string_view::npos)
      break;
    std::size_t cut = end;
    if (cut > 0 && Listing[cut - 1] == '\r')
      --cut;
    write(Listing.substr(0, cut));
    Listing.remove_prefix(end + 1);
  }
  write(Listing);
}

}  // namespace quillmar
