// The guard of unreviewed runs: an empty or nearly empty side (an unmounted disk, a wrong
// checkout) must not make an automatic run delete the other side's files.
#include "sync/deletion_guard.h"

#include "log/logger.h"
#include "sync/engine.h"
#include "sync/file_node.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

// Emptying a side is never routine, so no setting of the limits lets it pass unreviewed.
bool TooMany(const TSideDeletions& side, const TDeleteLimits& limits) {
  if (side.Deletions > 0 && side.Deletions >= side.Files)
    return true;
  return side.Deletions > limits.MaxFiles &&
         static_cast<std::int64_t>(side.Deletions) * 100 >
             static_cast<std::int64_t>(side.Files) * limits.MaxPercent;
}

std::string SideText(const TSideDeletions& side, const char* where) {
  return std::to_string(side.Deletions) + " von " + std::to_string(side.Files) + " Dateien " +
         where;
}

}  // namespace

TDeletionCheck CheckDeletions(const TFileList& list, TFileAction only_action,
                              const TDeleteLimits& limits) {
  TDeletionCheck check;
  for (const TFileNode* node : list.FileNodes()) {
    if (node->HasRemote())
      ++check.Remote.Files;
    if (node->HasLocal())
      ++check.Local.Files;
    if (only_action != faNoAction && node->Action != only_action)
      continue;
    if (node->Action == faDelRemote)
      ++check.Remote.Deletions;
    else if (node->Action == faDelLocal)
      ++check.Local.Deletions;
  }
  check.RemoteTooMany = TooMany(check.Remote, limits);
  check.LocalTooMany = TooMany(check.Local, limits);
  return check;
}

std::string TDeletionCheck::Message() const {
  if (!Stopped())
    return "";
  std::string counts;
  if (RemoteTooMany)
    counts = SideText(Remote, "auf dem Server");
  if (LocalTooMany)
    counts += (counts.empty() ? "" : " und ") + SideText(Local, "auf dem lokalen Rechner");
  return "Der automatische Lauf wurde angehalten: er w\u00FCrde " + counts +
         " l\u00F6schen. Es wurde nichts ausgef\u00FChrt.";
}

bool TSyncEngine::StopsUnreviewedDeletions(TFileAction only_action, const std::string& hint) {
  const TDeletionCheck check = CheckDeletions(FileList, only_action, DeleteLimits);
  LastComparison.DeletionsStopped = check.Stopped();
  if (!check.Stopped())
    return false;
  host_.AddLogLine(llError, check.Message());
  host_.MessageBox(check.Message() + hint, kMbIconExclamation);
  return true;
}

}  // namespace quillmar
