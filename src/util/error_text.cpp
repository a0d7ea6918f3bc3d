/*
 * Maps errno values to fixed German messages. EACCES and EPERM share one text, and so do EMFILE
 * and ENFILE. Any other value gets the message of std::generic_category, which is not translated
 * here.
 */
#include "util/error_text.h"

#include <cerrno>
#include <system_error>

namespace quillmar {

std::string SystemErrorText(int Errno) {
  switch (Errno) {
    case ENOENT:
      return "Datei nicht gefunden";
    case EACCES:
    case EPERM:
      return "Dateizugriff verweigert";
    case ENOSPC:
      return "Kein Speicherplatz mehr auf dem Datenträger";
    case EDQUOT:
      return "Speicherkontingent überschritten";
    case EROFS:
      return "Das Dateisystem ist schreibgeschützt";
    case EISDIR:
      return "Ist ein Verzeichnis";
    case ENOTDIR:
      return "Ein Teil des Pfades ist kein Verzeichnis";
    case ENAMETOOLONG:
      return "Dateiname zu lang";
    case EMFILE:
    case ENFILE:
      return "Zu viele offene Dateien";
    case EIO:
      return "Ein-/Ausgabefehler";
    case ETXTBSY:
      return "Die Datei wird gerade als Programm ausgeführt";
    case EEXIST:
      return "Die Datei existiert bereits";
    case EFBIG:
      return "Die Datei ist zu groß";
    case ELOOP:
      return "Zu viele Ebenen symbolischer Verknüpfungen";
    default:
      // The value is passed on unchanged, so the wording comes from the standard library.
      return std::generic_category().message(Errno);
  }
}

}  // namespace quillmar
