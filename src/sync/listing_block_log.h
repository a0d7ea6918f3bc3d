#pragma once

#include <string>
#include <string_view>

#include "log/logger.h"

namespace quillmar {

// The listing log of one more connection of a comparison: it collects the lines of a listing
// and writes them to the protocol file in one piece, so that the listings of connections at
// work at once do not run into each other. The target ends each line with CR LF.
class TListingBlockLog : public TLogger {
 public:
  explicit TListingBlockLog(TLogger& target);
  ~TListingBlockLog() override;

  void WriteLine(int Level, std::string_view Line) override;
  // Writes what was collected since the last call.
  void Flush();

 private:
  TLogger& target_;
  int first_level_ = 0;
  bool collected_ = false;
  std::string block_;
};

}  // namespace quillmar
