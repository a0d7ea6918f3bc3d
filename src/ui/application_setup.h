#pragma once

class QApplication;

namespace quillmar {

// What every window of the program shares: Qt's German texts, the program's font (Verdana 8 pt
// where installed, else the desktop's sans-serif at 8 points), the Qt message box, and the C
// library's number locale reset to "C" so no core text depends on the user's locale.
void SetUpApplication(QApplication& app);

}  // namespace quillmar
