#include "sync/listing_block_log.h"

#include <exception>

namespace quillmar {

TListingBlockLog::TListingBlockLog(TLogger& target) : target_(target) {
  Mode = target.Mode;
  Levels = target.Levels;
}

TListingBlockLog::~TListingBlockLog() {
  try {
    Flush();
  } catch (const std::exception&) {
    // The file logger already said why the file stays incomplete.
  }
}

void TListingBlockLog::WriteLine(int Level, std::string_view Line) {
  // The target puts the first line's prefix in front and the last line's end behind.
  if (!collected_) {
    first_level_ = Level;
    collected_ = true;
  } else {
    block_ += "\r\n";
    block_ += LogPrefix(Level);
  }
  block_ += Line;
}

void TListingBlockLog::Flush() {
  if (!collected_)
    return;
  std::string block;
  block.swap(block_);
  collected_ = false;
  target_.WriteLine(first_level_, block);
}

}  // namespace quillmar
