#pragma once

#include <string>

namespace quillmar {

// What the password prompt got.
struct TPasswordInput {
  enum TStatus {
    Typed,        // a line, in Text
    NoTerminal,   // there is no controlling terminal to ask
    EndOfInput,   // the user ended the input (Ctrl-D) or the terminal went away
    Interrupted,  // a signal (Ctrl-C) ended the read
  };
  TStatus Status = NoTerminal;
  std::string Text;
};

// Shows `prompt` on the controlling terminal and reads one line without echo.
TPasswordInput ReadPasswordFromTerminal(const std::string& prompt);

}  // namespace quillmar
