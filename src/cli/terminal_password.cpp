/*
 * Reads a password from the controlling terminal with echo off, independent of where standard
 * input and output point. ReadPasswordFromTerminal opens /dev/tty, writes the prompt, hides
 * typing, reads one line through ReadLine, restores the saved modes and ends the hidden line with
 * a newline. The result's Status tells a typed line from end of input or a signal.
 */
#include "cli/terminal_password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace quillmar {
namespace {

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      return;
    done += static_cast<std::size_t>(n);
  }
}

// One line from `fd`.
TPasswordInput ReadLine(int fd) {
  TPasswordInput input;
  char ch = 0;
  while (true) {
    // One byte per read, so nothing after the newline is taken from the terminal; an EINTR from a
    // cancel signal ends the prompt at once as Interrupted.
    const ssize_t n = ::read(fd, &ch, 1);
    if (n < 0 && errno == EINTR) {
      input.Status = TPasswordInput::Interrupted;
      return input;
    }
    if (n <= 0) {
      input.Status = TPasswordInput::EndOfInput;
      return input;
    }
    if (ch == '\n') {
      input.Status = TPasswordInput::Typed;
      return input;
    }
    if (ch != '\r')
      input.Text += ch;
  }
}

}  // namespace

TPasswordInput ReadPasswordFromTerminal(const std::string& prompt) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Without a terminal the default-constructed result is returned and nothing is written.
  if (fd < 0)
    return {};
  WriteAll(fd, prompt);
  termios saved{};
  const bool have_modes = ::tcgetattr(fd, &saved) == 0;
  if (have_modes) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  TPasswordInput line = ReadLine(fd);
  // Restored after an interrupt or end of input as well, since ReadLine always returns here.
  if (have_modes)
    ::tcsetattr(fd, TCSAFLUSH, &saved);
  WriteAll(fd, "\n");
  ::close(fd);
  return line;
}

}  // namespace quillmar
