#pragma once

#include <string>

namespace quillmar {

// The German text of a system error a user can meet with local files ("Datei nicht gefunden",
// "Kein Speicherplatz mehr auf dem Datenträger"); the system's own description for the rare rest.
std::string SystemErrorText(int Errno);

}  // namespace quillmar
