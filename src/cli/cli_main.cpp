// quillmar-cli: the profiles, the comparison and the run of the desktop program, for scripts.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_host.h"
#include "cli/command_line.h"
#include "cli/compare_json.h"
#include "cli/interrupt.h"
#include "cli/stderr_logger.h"
#include "cli/terminal_text.h"
#include "connect/site_connect.h"
#include "remote/remote_error.h"
#include "settings/global_keys.h"
#include "settings/global_settings.h"
#include "settings/home_profile.h"
#include "settings/profile_store.h"
#include "settings/program_paths.h"
#include "sync/engine.h"
#include "sync/statistics.h"
#include "util/string_list.h"

namespace quillmar {
namespace {

constexpr const char* kMassDeleteHint =
    "\nMit --allow-mass-delete werden die L\u00F6schungen trotzdem ausgef\u00FChrt.";

int RunProfiles() {
  TStringList names;
  ReadProfileNames(names);
  for (const TStringList::Item& item : names)
    std::printf("%s\n", TerminalText(item.Text).c_str());
  return kExitDone;
}

// The stored profile of that name (letter case ignored), or nullptr.
std::unique_ptr<THomeProfile> LoadProfile(const std::string& name) {
  TStringList names;
  ReadProfileNames(names);
  const int index = names.IndexOf(name);
  if (index < 0)
    return nullptr;
  return THomeProfile::Create(names[index]);
}

int CountActions(const TFileList& list) {
  int count = 0;
  for (const TFileNode* node : list.FileNodes()) {
    if (node->Action != faNoAction)
      ++count;
  }
  return count;
}

// The exit code of a comparison that did not complete, 0 when it did.
int ComparisonExit(const TSyncEngine& engine, TCliHost& host) {
  host.NoteInterrupt();
  if (InterruptRequested())
    return kExitCancelled;
  return engine.LastComparison.Completed ? kExitDone : kExitFailed;
}

int RunCompare(TSyncEngine& engine, TCliHost& host, bool json) {
  engine.RunComparison(false);
  if (const int code = ComparisonExit(engine, host))
    return code;
  for (const TFileNode* node : engine.FileList.FileNodes()) {
    if (json) {
      std::printf("%s\n", CompareJsonLine(*node).c_str());
      continue;
    }
    const TFileAction action = IsValidAction(node->Action) ? node->Action : faNoAction;
    std::printf("%s\t%s\n", std::string(ActionNames[action]).c_str(),
                TerminalText(node->RelDir + node->Name).c_str());
  }
  return kExitDone;
}

// "Vollautomatik": the comparison, then the run of what it proposed. The two steps are taken
// here one by one, so that a Ctrl-C between them stops the run before it connects.
int RunSync(TSyncEngine& engine, TCliHost& host, const TCommandLine& line) {
  engine.RunComparison(false);
  if (const int code = ComparisonExit(engine, host))
    return code;
  if (CountActions(engine.FileList) == 0)
    return kExitDone;
  if (!line.AllowMassDelete && engine.StopsUnreviewedDeletions(line.Only, kMassDeleteHint))
    return kExitFailed;
  engine.ExecuteActions(line.Only, false);
  host.NoteInterrupt();
  if (InterruptRequested())
    return kExitCancelled;
  if (engine.LastRun.ConnectFailed)
    return kExitFailed;
  return engine.LastRun.ErrorCount > 0 ? kExitEntriesFailed : kExitDone;
}

int RunWithProfile(const TCommandLine& line) {
  std::unique_ptr<THomeProfile> profile = LoadProfile(line.Profile);
  if (!profile) {
    WriteToStderr("Unbekanntes Profil: " + TerminalText(line.Profile) + "\n");
    return kExitUsage;
  }
  if (!line.AcceptFingerprint.empty() && profile->Protocol == TSiteProtocol::Ftp &&
      !profile->Ftps) {
    WriteToStderr("Hinweis: Das Profil " + TerminalText(profile->Name) +
                  " benutzt kein FTPS; --accept-fingerprint bleibt ohne Wirkung.\n");
  }
  // For this run only: nothing writes the whole profile back (a pinned certificate is saved on
  // its own key), so the stored value stays.
  if (line.Connections > 0)
    profile->Connections = line.Connections;
  TCliHost host;
  host.AcceptFingerprint = line.AcceptFingerprint;
  SetMessageBoxHandler(&host);
  TSyncEngine engine(host);
  host.Attach(engine);
  engine.FileLog = ProgramIni().ReadSpecBool(kSpecFileLog);
  engine.LogLocalDirs = ProgramIni().ReadSpecBool(kSpecLogLocalDirs);
  engine.LogDirectory = ConfigDir();
  engine.DeleteLimits = ReadDeleteLimits(ProgramIni());
  // Only the separator is taken from the user's locale; number texts elsewhere expect "C".
  std::setlocale(LC_NUMERIC, "");
  engine.ThousandsSeparator = LocaleThousandsSeparator();
  std::setlocale(LC_NUMERIC, "C");
  engine.SetProfile(std::move(profile));
  InstallInterruptHandler(&engine.AbortRequested);
  const int timeout = line.Timeout >= 0 ? line.Timeout : ReadTimeoutSeconds(ProgramIni());
  SetInactivityLimit(std::chrono::seconds(timeout));

  const int code = line.Command == TCliCommand::Compare ? RunCompare(engine, host, line.Json)
                                                        : RunSync(engine, host, line);
  std::fflush(stdout);
  SetMessageBoxHandler(nullptr);
  return code;
}

int Run(const TCommandLine& line) {
  if (!line.ConfigDir.empty()) {
    std::error_code error;
    // A mistyped directory is reported, not created and filled with a fresh INI file.
    if (!std::filesystem::is_directory(line.ConfigDir, error)) {
      WriteToStderr("Keine Konfiguration in " + TerminalText(line.ConfigDir) +
                    ": das Verzeichnis existiert nicht.\n");
      return kExitUsage;
    }
    const std::filesystem::path dir = std::filesystem::absolute(line.ConfigDir, error);
    ::setenv("QUILLMAR_CONFIG_DIR", (error ? line.ConfigDir : dir.string()).c_str(), 1);
  }
  InitProgramIni();
  const int code = line.Command == TCliCommand::Profiles ? RunProfiles() : RunWithProfile(line);
  ShutdownProgramIni();
  return code;
}

}  // namespace
}  // namespace quillmar

int main(int argc, char** argv) {
  using namespace quillmar;
  // From the start, so that no signal and no closed pipe ends the program without its clean-up.
  InstallInterruptHandler(nullptr);
  const TCommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.Command == TCliCommand::Help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitDone;
  }
  if (line.Command == TCliCommand::Version) {
    std::fputs(VersionText().c_str(), stdout);
    return kExitDone;
  }
  if (line.Command == TCliCommand::None) {
    WriteToStderr("quillmar-cli: " + TerminalText(line.Error) + "\n\n" + UsageText());
    return kExitUsage;
  }
  try {
    return Run(line);
  } catch (const std::exception& error) {
    WriteToStderr("quillmar-cli: " + TerminalText(UserErrorText(error), true) + "\n");
    return kExitFailed;
  }
}
