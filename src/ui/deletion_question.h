#pragma once

#include <string>

#include "sync/deletion_guard.h"

namespace quillmar {

// The question before a run that deletes many files: "Es werden 2.901 Dateien auf dem Server
// gelöscht. Fortfahren?", naming every side that loses files.
std::string DeletionQuestion(const TDeletionCheck& check);

}  // namespace quillmar
