#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/channel_errors.h"

namespace quillmar {

// The most a directory listing may hold. A real site's listing stays far below; beyond this the
// listing is refused rather than let the memory of the machine run out.
inline constexpr std::int64_t kDefaultMaxListingSize = std::int64_t{1} << 30;

// A listing larger than the bound; the transfer stops and its data connection is closed.
class EListingTooLarge : public ESocketsError {
 public:
  using ESocketsError::ESocketsError;
};

// Collects a listing as it arrives, in blocks of a fixed size, and hands it over as one string
// of exactly its size. Appending to one string instead doubles its capacity again and again and
// holds old and new copy at each step: up to three times the listing.
class TListingBuffer {
 public:
  explicit TListingBuffer(std::int64_t MaxSize = kDefaultMaxListingSize) : max_size_(MaxSize) {}

  // Throws EListingTooLarge once the listing outgrows the bound.
  void Append(std::string_view Chunk);
  std::int64_t Size() const { return size_; }
  // The whole listing; the buffer is empty afterwards.
  std::string Take();

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  std::int64_t max_size_;
  std::int64_t size_ = 0;
  std::vector<std::string> blocks_;
};

// The German message of a refused listing.
std::string ListingTooLargeText(std::int64_t MaxSize);

}  // namespace quillmar
