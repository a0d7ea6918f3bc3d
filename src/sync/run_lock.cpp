// One comparison or run per profile at a time on this machine: a second one would delete the
// first one's temporary files, taking them for leftovers of a broken-off run.
#include "log/logger.h"
#include "settings/home_profile.h"
#include "settings/profile_lock.h"
#include "sync/engine.h"
#include "util/error_text.h"
#include "util/message_box.h"

namespace quillmar {

TSyncEngine::TRunLock::TRunLock(TSyncEngine& engine) : engine_(engine) {
  if (engine_.profile_lock_depth_ == 0) {
    const THomeProfile& profile = *engine_.profile_;
    auto lock = std::make_unique<TProfileLock>(profile.Ini().FileName(), profile.Name);
    if (lock->Busy()) {
      refusal_ = "F\u00FCr das Profil \u201E" + profile.Name +
                 "\u201C l\u00E4uft bereits ein Vergleich oder eine Synchronisation. Bitte "
                 "warten Sie, bis sie beendet ist.";
      engine_.host_.MessageBox(refusal_, kMbIconExclamation);
      return;
    }
    if (!lock->Held()) {
      // A settings directory without write access must not stop every run.
      engine_.host_.AddLogLine(
          llError, "Die Sperrdatei \u201E" + lock->FileName() +
                       "\u201C kann nicht angelegt werden: " + SystemErrorText(lock->Error()) +
                       ". Ein zweiter gleichzeitiger Lauf f\u00FCr dieses "
                       "Profil wird nicht erkannt.");
    }
    engine_.profile_lock_ = std::move(lock);
  }
  ++engine_.profile_lock_depth_;
  held_ = true;
}

TSyncEngine::TRunLock::~TRunLock() {
  if (held_ && --engine_.profile_lock_depth_ == 0)
    engine_.profile_lock_.reset();
}

}  // namespace quillmar
