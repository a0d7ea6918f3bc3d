#pragma once

#include <atomic>

namespace quillmar {

// Ctrl-C, SIGTERM and SIGHUP as the cancel command of a terminal run. The first of them sets
// *abort_flag, the operation's cancel flag; a second one ends the process with the cancel exit
// code. SIGPIPE is ignored, so that a reader that closes standard output or error early
// (`quillmar-cli sync … | head -1`) cannot kill a run midway: such writes are dropped. A later
// call names another flag.
void InstallInterruptHandler(std::atomic<bool>* abort_flag);
// Whether one of the signals has arrived since the handler was installed.
bool InterruptRequested();

}  // namespace quillmar
