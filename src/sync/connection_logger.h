#pragma once

#include <string>
#include <string_view>

#include "log/logger.h"

namespace quillmar {

// The log of one more connection of a run: every line goes to the run's logger with the
// connection's number in front ("[2] "), so that the protocols of connections working at once
// can be told apart. The first connection logs without one.
class TConnectionLogger : public TLogger {
 public:
  TConnectionLogger(TLogger& target, int number);

  void WriteLine(int Level, std::string_view Line) override;

 private:
  TLogger& target_;
  std::string prefix_;
};

}  // namespace quillmar
