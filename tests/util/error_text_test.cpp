/*
 * Checks that SystemErrorText turns common file-related errno values into fixed German texts, with
 * several codes sharing one text, and that an unmapped code still yields a non-empty text.
 */
#include "util/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quillmar {
namespace {

TEST(SystemErrorText, LocalFileErrorsAreGerman) {
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "Datei nicht gefunden"},
      {EACCES, "Dateizugriff verweigert"},
      {EPERM, "Dateizugriff verweigert"},
      {ENOSPC, "Kein Speicherplatz mehr auf dem Datenträger"},
      {EDQUOT, "Speicherkontingent überschritten"},
      {EROFS, "Das Dateisystem ist schreibgeschützt"},
      {EISDIR, "Ist ein Verzeichnis"},
      {ENOTDIR, "Ein Teil des Pfades ist kein Verzeichnis"},
      {ENAMETOOLONG, "Dateiname zu lang"},
      {EMFILE, "Zu viele offene Dateien"},
      {ENFILE, "Zu viele offene Dateien"},
      {EIO, "Ein-/Ausgabefehler"},
      {ETXTBSY, "Die Datei wird gerade als Programm ausgeführt"},
      {EEXIST, "Die Datei existiert bereits"},
  };
  // The errno value is streamed on failure, so the failing row can be identified.
  for (const auto& [error, text] : cases)
    EXPECT_EQ(SystemErrorText(error), text) << error;
  // A rare error keeps the system's description rather than a made-up one.
  EXPECT_FALSE(SystemErrorText(ENOTSUP).empty());
}

}  // namespace
}  // namespace quillmar
