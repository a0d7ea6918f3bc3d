#pragma once

namespace quillmar {

// Installs the blocking hook of the calling (window) thread: while a socket call waits, pending
// Qt events are let through, at most once per 20 ms so that fast transfers and long listings do
// not spend their time in the event loop.
void InstallEventPump();

}  // namespace quillmar
