#include "cli/interrupt.h"

#include <unistd.h>

#include <csignal>

#include "cli/command_line.h"

namespace quillmar {
namespace {

// The handler touches only these and a lock-free atomic.
static_assert(std::atomic<bool>::is_always_lock_free);
volatile std::sig_atomic_t g_interrupts = 0;
std::atomic<bool>* g_abort_flag = nullptr;

extern "C" void OnInterrupt(int signal_number) {
  if (g_interrupts != 0) {
    constexpr char kCtrlC[] = "\nZweites Strg+C: Quillmar wird beendet.\n";
    constexpr char kSignal[] = "\nZweites Abbruchsignal: Quillmar wird beendet.\n";
    if (signal_number == SIGINT)
      (void)!::write(STDERR_FILENO, kCtrlC, sizeof kCtrlC - 1);
    else
      (void)!::write(STDERR_FILENO, kSignal, sizeof kSignal - 1);
    ::_exit(kExitCancelled);
  }
  g_interrupts = 1;
  // The operation's cancel flag: its socket waits end within one slice.
  if (g_abort_flag != nullptr)
    g_abort_flag->store(true);
}

}  // namespace

void InstallInterruptHandler(std::atomic<bool>* abort_flag) {
  g_abort_flag = abort_flag;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read from the terminal (the password prompt) ends with EINTR.
  action.sa_flags = 0;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal_number, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool InterruptRequested() {
  return g_interrupts != 0;
}

}  // namespace quillmar
