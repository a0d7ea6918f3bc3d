/*
 * Builds the German confirmation text for a deletion check: each side that loses files is named,
 * joined with " und ", and "Es wird" or "Es werden" is chosen from the sum of both counts.
 */
#include "ui/deletion_question.h"

#include "sync/statistics.h"

namespace quillmar {
namespace {

std::string Files(std::int32_t count) {
  return GroupDigits(count, ".") + (count == 1 ? " Datei" : " Dateien");
}

}  // namespace

std::string DeletionQuestion(const TDeletionCheck& check) {
  std::string sides;
  if (check.Remote.Deletions > 0)
    sides = Files(check.Remote.Deletions) + " auf dem Server";
  if (check.Local.Deletions > 0) {
    sides +=
        (sides.empty() ? "" : " und ") + Files(check.Local.Deletions) + " auf dem lokalen Rechner";
  }
  // For example, 1 deletion on the server and 0 locally gives "Es wird 1 Datei auf dem Server
  // gelöscht. Fortfahren?"; 1 and 1 give "Es werden".
  const bool one = check.Remote.Deletions + check.Local.Deletions == 1;
  return std::string(one ? "Es wird " : "Es werden ") + sides + " gel\u00F6scht. Fortfahren?";
}

}  // namespace quillmar
