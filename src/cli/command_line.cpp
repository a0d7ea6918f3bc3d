/*
 * Turns the argument vector into a TCommandLine in one left-to-right pass. Options are matched
 * wherever they stand, and the remaining words are collected and then checked by CheckPositionals
 * against the command they name. The first refused option returns at once with Error set, so later
 * arguments are never looked at. --help and --version likewise return as soon as they are met. A
 * line that fails the positional check has its Command reset to None, which is how callers tell a
 * refused line from an accepted one.
 */
#include "cli/command_line.h"

#include <cstddef>
#include <optional>
#include <string_view>

#include "settings/home_profile.h"

namespace quillmar {
namespace {

// "--name VALUE" or "--name=VALUE" at args[i]; moves i past the value. nullopt when args[i] is
// another argument; an empty value with `missing` set when the value is absent.
std::optional<std::string> OptionValue(const std::vector<std::string>& args, std::size_t& i,
                                       std::string_view name, bool& missing) {
  const std::string& arg = args[i];
  // The bare form takes the next argument as its value whatever it looks like, so "--timeout
  // --json" reads "--json" as the timeout and is then refused for it.
  if (arg == name) {
    // At the last argument there is no value: an empty string rather than nullopt is returned, so
    // the caller still enters its branch for this option and reports the missing value.
    if (i + 1 >= args.size()) {
      missing = true;
      return std::string();
    }
    return args[++i];
  }
  // Requiring '=' right after the name keeps a longer option sharing the prefix from matching:
  // "--config-directory" is not "--config-dir", while "--timeout=" matches with an empty value.
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=')
    return arg.substr(name.size() + 1);
  return std::nullopt;
}

std::optional<TCliCommand> CommandNamed(std::string_view word) {
  // Exact, case-sensitive match: "Sync" is an unknown command.
  if (word == "profiles")
    return TCliCommand::Profiles;
  if (word == "compare")
    return TCliCommand::Compare;
  if (word == "sync")
    return TCliCommand::Sync;
  return std::nullopt;
}

// Checks what the command needs of the positional arguments; the error text or empty.
std::string CheckPositionals(TCommandLine& line, const std::vector<std::string>& words,
                             bool only_given) {
  if (words.empty())
    return "Kein Befehl angegeben.";
  // Options are already removed, so the first remaining word is the command, wherever it stood
  // among them.
  const std::optional<TCliCommand> command = CommandNamed(words[0]);
  if (!command)
    return "Unbekannter Befehl: " + words[0];
  // Set before the count checks; ParseCommandLine resets it to None whenever an error text comes
  // back.
  line.Command = *command;
  // profiles takes no further word, compare and sync exactly one profile name: "compare" alone
  // gets the missing-profile text, "compare a b" names b as surplus.
  const std::size_t wanted = *command == TCliCommand::Profiles ? 1 : 2;
  if (words.size() < wanted)
    return "Es fehlt der Name des Profils.";
  if (words.size() > wanted)
    return "Überzähliges Argument: " + words[wanted];
  if (wanted == 2)
    line.Profile = words[1];
  // The option checks come after the count checks, so "profiles x --json" reports the surplus x,
  // not the option.
  if (only_given && *command != TCliCommand::Sync)
    return "--only gilt nur für sync.";
  if (line.AllowMassDelete && *command != TCliCommand::Sync)
    return "--allow-mass-delete gilt nur für sync.";
  if (line.Json && *command != TCliCommand::Compare)
    return "--json gilt nur für compare.";
  if (!line.AcceptFingerprint.empty() && *command == TCliCommand::Profiles)
    return "--accept-fingerprint gilt nur für compare und sync.";
  if (line.Connections > 0 && *command == TCliCommand::Profiles)
    return "--connections gilt nur für compare und sync.";
  return std::string();
}

// Whole seconds from 0 to a day's worth; -1 when the text is none.
int ParseTimeout(const std::string& text) {
  constexpr int kMaxTimeout = 86400;
  // Only digits, at most five: a sign, space or fraction is refused, and stoi can then neither
  // throw nor overflow. "120" gives 120, "99999" passes here but fails the limit below, and
  // "100000" fails here.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  const int seconds = std::stoi(text);
  return seconds <= kMaxTimeout ? seconds : -1;
}

// A number of connections a profile may hold; 0 when the text is none.
int ParseConnections(const std::string& text) {
  // Two digits at most keep stoi small; the value must then lie within the profile's bounds, and
  // the caller treats a result of 0 as refused.
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const int connections = std::stoi(text);
  return connections >= THomeProfile::kMinConnections &&
                 connections <= THomeProfile::kMaxConnections
             ? connections
             : 0;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  std::vector<std::string> words;
  // Remembers that --only appeared, for the check that it goes only with sync.
  bool only_given = false;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // After "--" every argument, even "--help" or "-x", is a word, so a profile named "-neu" is
    // given as "sync -- -neu".
    if (options_ended) {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // Help and version win over any later argument, even an invalid one, but an earlier refused
    // option has already returned with its error.
    if (arg == "--help" || arg == "-h") {
      line.Command = TCliCommand::Help;
      return line;
    }
    if (arg == "--version") {
      line.Command = TCliCommand::Version;
      return line;
    }
    // Set only when a bare option ends the arguments; that branch then gets an empty value and
    // reports it.
    bool missing = false;
    if (std::optional<std::string> dir = OptionValue(args, i, "--config-dir", missing)) {
      // Both "--config-dir" as the last argument and "--config-dir=" are refused.
      if (missing || dir->empty()) {
        line.Error = "--config-dir braucht ein Verzeichnis.";
        return line;
      }
      line.ConfigDir = *dir;
      continue;
    }
    if (std::optional<std::string> timeout = OptionValue(args, i, "--timeout", missing)) {
      // Parsed before missing is checked: a missing value is empty, which ParseTimeout refuses as
      // well, so both cases end in the same message.
      line.Timeout = ParseTimeout(*timeout);
      if (missing || line.Timeout < 0) {
        line.Error = "--timeout erwartet Sekunden von 0 bis 86400 (0 f\u00FCr keine Grenze).";
        return line;
      }
      continue;
    }
    if (std::optional<std::string> count = OptionValue(args, i, "--connections", missing)) {
      // As with the timeout, an absent value parses to the refusal 0.
      line.Connections = ParseConnections(*count);
      if (missing || line.Connections == 0) {
        line.Error = "--connections erwartet eine Zahl von 1 bis 10.";
        return line;
      }
      continue;
    }
    // A second --only overrides the first; any other value, an empty one included, is refused.
    if (std::optional<std::string> only = OptionValue(args, i, "--only", missing)) {
      if (*only == "pump") {
        line.Only = faPump;
      } else if (*only == "suck") {
        line.Only = faSuck;
      } else {
        line.Error = "--only erwartet pump oder suck.";
        return line;
      }
      only_given = true;
      continue;
    }
    if (std::optional<std::string> print = OptionValue(args, i, "--accept-fingerprint", missing)) {
      // A certificate's hex digits or a host key's base64: the spellings cannot be confused.
      std::optional<std::string> normalised = NormaliseTlsFingerprint(*print);
      // The TLS spelling is tried first, and the SSH one only when that fails; whichever
      // normalised form succeeds is kept.
      if (!normalised)
        normalised = NormaliseSshFingerprint(*print);
      if (missing || !normalised) {
        line.Error =
            "--accept-fingerprint erwartet \"SHA256:\" und 64 Hexadezimalziffern (Zertifikat) "
            "oder 43 Base64-Zeichen (SSH-Host-Schl\u00FCssel), so wie quillmar-cli den "
            "Fingerabdruck nennt.";
        return line;
      }
      // The normalised spelling, not the typed one, is what cli_main hands to the host as
      // AcceptFingerprint.
      line.AcceptFingerprint = *normalised;
      continue;
    }
    if (arg == "--allow-mass-delete") {
      line.AllowMassDelete = true;
      continue;
    }
    if (arg == "--json") {
      line.Json = true;
      continue;
    }
    // A lone "-" is not taken for an option and becomes a word; anything else starting with '-'
    // that no branch above matched is unknown.
    if (arg.size() > 1 && arg[0] == '-') {
      line.Error = "Unbekannte Option: " + arg;
      return line;
    }
    // Words gather in order, so command and profile may stand before, between or after options.
    words.push_back(arg);
  }
  // Reached only when no option was refused, so at most one error text is ever set.
  line.Error = CheckPositionals(line, words, only_given);
  if (!line.Error.empty())
    line.Command = TCliCommand::None;
  return line;
}

std::string UsageText() {
  // One fixed literal: the defaults it names are part of the text and do not follow the INI file
  // or the profile.
  return "Aufruf:\n"
         "  quillmar-cli [--config-dir VERZ] profiles\n"
         "  quillmar-cli [--config-dir VERZ] [--timeout SEK] [--accept-fingerprint SHA256:…]\n"
         "               [--connections N] compare PROFIL [--json]\n"
         "  quillmar-cli [--config-dir VERZ] [--timeout SEK] [--accept-fingerprint SHA256:…]\n"
         "               [--connections N] sync PROFIL [--only pump|suck] [--allow-mass-delete]\n"
         "\n"
         "Befehle:\n"
         "  profiles  zeigt die Namen der Profile, einen je Zeile.\n"
         "  compare   vergleicht den lokalen Baum mit dem Server und zeigt je Datei die\n"
         "            vorgeschlagene Aktion, einen Tabulator und den Pfad.\n"
         "            --json gibt je Datei ein JSON-Objekt in einer Zeile aus (path, action,\n"
         "            localSize, localDate, remoteSize, remoteDate, hasTime).\n"
         "  sync      Vollautomatik: vergleicht und führt danach alle vorgeschlagenen Aktionen\n"
         "            aus; zu jeder Datei erscheint ihr Ergebnis.\n"
         "            --only pump führt nur die Uploads aus, --only suck nur die Downloads.\n"
         "            Würde der Lauf auf einer Seite mehr als \"Max Delete Percent\" (50) Prozent\n"
         "            und mehr als \"Max Delete Files\" (10) Dateien löschen, hält er an und\n"
         "            endet mit 2; --allow-mass-delete führt die Löschungen trotzdem aus.\n"
         "\n"
         "Optionen:\n"
         "  --config-dir VERZ  liest die Einstellungen aus VERZ/Quillmar.ini\n"
         "  --timeout SEK      gibt einen Schritt auf, wenn der Server SEK Sekunden lang weder\n"
         "                     antwortet noch Daten schickt (0: keine Grenze; sonst gilt\n"
         "                     \"Timeout\" aus der INI-Datei, vorgegeben 120)\n"
         "  --connections N    benutzt für diesen Aufruf bis zu N Verbindungen zum Server\n"
         "                     zugleich (1 bis 10); sonst gilt \"Gleichzeitige Verbindungen\"\n"
         "                     aus dem Profil (Vorgabe 4). Im Profil ändert sich nichts.\n"
         "  --accept-fingerprint SHA256:…\n"
         "                     vertraut bei FTPS dem Zertifikat mit diesem Fingerabdruck, auch\n"
         "                     wenn es nicht geprüft werden kann (selbst signiert, anderer\n"
         "                     Name), bei SFTP einem unbekannten Host-Schlüssel mit diesem\n"
         "                     Fingerabdruck, und speichert ihn im Profil für diesen und alle\n"
         "                     späteren Aufrufe. Ohne die Option endet ein unbekanntes oder\n"
         "                     geändertes Zertifikat und ein unbekannter Host-Schlüssel mit 2\n"
         "                     und nennt den Fingerabdruck; einem geänderten Host-Schlüssel wird\n"
         "                     nie vertraut.\n"
         "  --                 beendet die Optionen, etwa vor einem Profil namens -neu\n"
         "  --version          zeigt die Version\n"
         "  --help             zeigt diese Hilfe\n"
         "\n"
         "Das Passwort kommt aus dem Profil, sonst aus der Umgebungsvariablen\n"
         "QUILLMAR_PASSWORD, sonst aus einer Abfrage am Terminal. Die Passphrase der\n"
         "Schlüsseldatei eines SFTP-Profils kommt aus QUILLMAR_PASSPHRASE, sonst aus einer\n"
         "Abfrage am Terminal; sie wird nie gespeichert. Das Protokoll erscheint auf\n"
         "der Standardfehlerausgabe. Strg+C (ebenso SIGTERM und SIGHUP) bricht den Vorgang\n"
         "ab. Steuerzeichen in Namen und Meldungen erscheinen als \\xNN.\n"
         "\n"
         "Rückgabewerte:\n"
         "  0   fertig ohne Fehler, oder nichts zu tun\n"
         "  1   einzelne Dateien sind fehlgeschlagen\n"
         "  2   der Vergleich oder die Anmeldung ist fehlgeschlagen, auch bei einem\n"
         "      Zertifikat, dem nicht vertraut wird, oder für das Profil läuft schon\n"
         "      ein Vergleich oder Abgleich\n"
         "  3   abgebrochen (Strg+C, SIGTERM, SIGHUP)\n"
         "  64  falscher Aufruf, unbekanntes Profil oder kein Konfigurationsverzeichnis\n";
}

std::string VersionText() {
  // QUILLMAR_VERSION must expand to a string literal, since it is joined to the neighbouring
  // literals at compile time.
  return "quillmar-cli " QUILLMAR_VERSION "\n";
}

}  // namespace quillmar
