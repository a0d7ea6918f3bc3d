#include "sync/connection_logger.h"

namespace quillmar {

TConnectionLogger::TConnectionLogger(TLogger& target, int number)
    : target_(target), prefix_("[" + std::to_string(number) + "] ") {
  // Raw protocol data is rendered here, as the target would render it.
  Mode = target.Mode;
  Levels = target.Levels;
}

void TConnectionLogger::WriteLine(int Level, std::string_view Line) {
  std::string line = prefix_;
  line += Line;
  target_.Log(Level, line);
}

}  // namespace quillmar
