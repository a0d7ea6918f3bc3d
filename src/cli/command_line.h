#pragma once

#include <string>
#include <vector>

#include "sync/file_node.h"

namespace quillmar {

// Exit codes of quillmar-cli.
inline constexpr int kExitDone = 0;           // done without errors, or nothing to do
inline constexpr int kExitEntriesFailed = 1;  // some entries failed
inline constexpr int kExitFailed = 2;         // the comparison or the login failed
inline constexpr int kExitCancelled = 3;      // Ctrl-C
inline constexpr int kExitUsage = 64;         // wrong usage or unknown profile

enum class TCliCommand { None, Help, Version, Profiles, Compare, Sync };

struct TCommandLine {
  TCliCommand Command = TCliCommand::None;
  std::string ConfigDir;  // empty: the usual place
  std::string Profile;
  // Sync only: faPump or faSuck to carry out only those, faNoAction for every action.
  TFileAction Only = faNoAction;
  // --timeout: seconds without a reply or data before a step fails, 0 for none; -1 when not
  // given (the global setting "Timeout" applies).
  int Timeout = -1;
  // Sync only: carry out deletions beyond the guard's limits ("Max Delete Percent", "Max Delete
  // Files"); without it such a run stops with kExitFailed.
  bool AllowMassDelete = false;
  // Compare only: one JSON object a line instead of the tab format.
  bool Json = false;
  // Compare and sync: the certificate with this fingerprint ("SHA256:" and 64 lower-case hex
  // digits) is trusted and pinned in the profile; empty when not given.
  std::string AcceptFingerprint;
  // Compare and sync: --connections, how many connections this run may use at once
  // (THomeProfile::kMinConnections..kMaxConnections); 0 when not given (the profile's value).
  int Connections = 0;
  // Why the arguments were refused; empty when they were accepted.
  std::string Error;
};

// Reads the arguments after the program name. Options may stand anywhere, as "--opt VALUE" or
// "--opt=VALUE"; after "--" every argument is a plain word (a profile named "-neu").
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The German help text of --help.
std::string UsageText();
// The line of --version: "quillmar-cli 1.1.4".
std::string VersionText();

}  // namespace quillmar
