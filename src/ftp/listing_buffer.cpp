/*
 * Gathers listing chunks in blocks of one mebibyte, refusing any chunk that would pass the bound,
 * and joins the blocks into one string on Take, which leaves the buffer empty for reuse.
 */
#include "ftp/listing_buffer.h"

#include <algorithm>

namespace quillmar {

std::string ListingTooLargeText(std::int64_t MaxSize) {
  return "Die Verzeichnisliste ist gr\u00F6\u00DFer als " + std::to_string(MaxSize >> 20) +
         " MiB und wird nicht gelesen.";
}

void TListingBuffer::Append(std::string_view Chunk) {
  // Checked before anything is stored, so a refused chunk leaves the size and the blocks
  // unchanged.
  if (size_ + static_cast<std::int64_t>(Chunk.size()) > max_size_)
    throw EListingTooLarge(ListingTooLargeText(max_size_));
  size_ += static_cast<std::int64_t>(Chunk.size());
  while (!Chunk.empty()) {
    if (blocks_.empty() || blocks_.back().size() == kBlockSize) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlockSize);
    }
    std::string& block = blocks_.back();
    const std::size_t count = std::min(Chunk.size(), kBlockSize - block.size());
    block.append(Chunk.data(), count);
    Chunk.remove_prefix(count);
  }
}

std::string TListingBuffer::Take() {
  std::string text;
  text.reserve(static_cast<std::size_t>(size_));
  for (std::string& block : blocks_) {
    text += block;
    // Swapping with an empty string frees each block as soon as it has been copied.
    std::string().swap(block);
  }
  blocks_.clear();
  size_ = 0;
  return text;
}

}  // namespace quillmar
