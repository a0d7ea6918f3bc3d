#include "sync/abort_scope.h"

#include "ftp/blocking.h"

namespace quillmar {
namespace {

// The flag the scopes of this thread have put in force; the socket layer keeps no readable copy.
thread_local const std::atomic<bool>* t_abort_flag = nullptr;

void Install(const std::atomic<bool>* flag) {
  t_abort_flag = flag;
  SetThreadAbortFlag(flag);
}

}  // namespace

TAbortScope::TAbortScope(const std::atomic<bool>& flag) : previous_(t_abort_flag) {
  Install(&flag);
}

TAbortScope::~TAbortScope() {
  Install(previous_);
}

TAbortPause::TAbortPause() : previous_(t_abort_flag) {
  Install(nullptr);
}

TAbortPause::~TAbortPause() {
  Install(previous_);
}

}  // namespace quillmar
