#include <atomic>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "connect/site_login.h"
#include "log/logger.h"
#include "settings/home_profile.h"
#include "sftp/ssh_errors.h"
#include "util/fingerprint.h"
#include "util/strings.h"

namespace quillmar {
namespace {

// Zero means no limit; a year is as good as none and cannot overflow the session's clock.
constexpr std::chrono::milliseconds kNoLimit = std::chrono::hours(24 * 365);
std::atomic<std::chrono::milliseconds::rep> inactivity_limit_ms{120000};

void LogTo(const TSiteSession& session, int level, const std::string& text) {
  if (session.Logger != nullptr)
    session.Logger->Log(level, text);
}

// A pin nobody could have stored stops the login: taken for "no pin" it would ask about the key
// again, and a changed key must never be asked about.
std::string SshPinOf(const THomeProfile& profile, const TSiteSession& session) {
  if (Trim(profile.SshHostKey).empty())
    return std::string();
  if (std::optional<std::string> pin = NormaliseSshFingerprint(profile.SshHostKey))
    return *pin;
  const std::string message = "Der gespeicherte Host-Schl\u00FCssel \"" + profile.SshHostKey +
                              "\" des Profils ist ung\u00FCltig (erwartet: SHA256: und 43 "
                              "Base64-Zeichen). Bitte pr\u00FCfen Sie das Profil.";
  LogTo(session, llError, message);
  throw ERemoteError(TRemoteErrorKind::Refused, message, message);
}

// Where OpenSSH keeps the user's trusted host keys; HOME decides, as for the ssh command.
std::string UserKnownHosts() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return std::string();
  return std::string(home) + "/.ssh/known_hosts";
}

// A key file typed as "~/..." means the user's home, as in a shell; "~other/" is left alone.
std::string KeyFilePath(const std::string& typed) {
  const char* home = std::getenv("HOME");
  if (typed.rfind("~/", 0) != 0 || home == nullptr || *home == '\0')
    return typed;
  return std::string(home) + typed.substr(1);
}

// The host key becomes the profile's pin, in memory and in the file. A pin that cannot be
// stored still holds for this connection; the next login asks again.
void PinHostKey(THomeProfile& profile, const TCertificateInfo& key, const TSiteSession& session) {
  profile.SshHostKey = key.Fingerprint;
  LogTo(session, llInfo,
        "Host-Schl\u00FCssel f\u00FCr dieses Profil als vertrauensw\u00FCrdig gespeichert: " +
            key.KeyType + " " + key.Fingerprint);
  try {
    profile.SaveSshHostKey();
  } catch (const std::exception& error) {
    LogTo(session, llError,
          std::string("Der Host-Schl\u00FCssel kann nicht im Profil gespeichert werden: ") +
              error.what());
  }
}

// Each answer removes the question that led to it (the key is pinned, the passphrase known or
// the key file left out), so the loop ends after at most three attempts.
std::unique_ptr<TRemoteConnection> LogIn(THomeProfile& profile, TLoginQuestions& questions,
                                         const TSiteSession& session, const TSftpOpener& open) {
  TSftpOptions options = SftpOptionsOf(profile, session);
  for (;;) {
    std::optional<TCertificateInfo> unknown_key;
    bool locked = false;
    std::exception_ptr error;
    try {
      return open(options);
    } catch (const EHostKeyRejected& rejection) {
      if (rejection.Changed)
        throw;
      unknown_key = rejection.HostKey;
      error = std::current_exception();
    } catch (const EKeyPassphrase& rejection) {
      if (rejection.Wrong) {
        profile.KeyPassphrase.clear();
        throw;
      }
      locked = true;
      error = std::current_exception();
    }
    // Asked outside the handlers: a window may take its time to answer.
    if (unknown_key) {
      if (!questions.TrustCertificate(*unknown_key)) {
        LogTo(session, llInfo,
              "Dem Host-Schl\u00FCssel wird nicht vertraut; die Anmeldung wird abgebrochen.");
        std::rethrow_exception(error);
      }
      PinHostKey(profile, *unknown_key, session);
      options.PinnedHostKey = profile.SshHostKey;
    } else if (locked) {
      const std::optional<std::string> answer = questions.AskPassphrase(profile.KeyFile);
      if (answer && !answer->empty()) {
        profile.KeyPassphrase = *answer;
        options.KeyPassphrase = *answer;
      } else {
        LogTo(session, llInfo,
              "Ohne Passphrase wird die Schl\u00FCsseldatei " + profile.KeyFile +
                  " nicht verwendet.");
        options.KeyFile.clear();
      }
    }
  }
}

}  // namespace

TSftpOptions SftpOptionsOf(const THomeProfile& Profile, const TSiteSession& Session) {
  TSftpOptions options;
  options.Server = Profile.FtpServer;
  options.User = Profile.UserName;
  options.Password = Profile.Password;
  options.KeyFile = KeyFilePath(Profile.KeyFile);
  options.KeyPassphrase = Profile.KeyPassphrase;
  options.PinnedHostKey = SshPinOf(Profile, Session);
  options.KnownHostsFile = UserKnownHosts();
  options.Timeout = SftpInactivityLimit();
  options.Session = Session;
  return options;
}

std::unique_ptr<TRemoteConnection> ConnectSftpSite(THomeProfile& Profile,
                                                   TLoginQuestions& Questions,
                                                   const TSiteSession& Session,
                                                   const TSftpOpener& Open) {
  try {
    return LogIn(Profile, Questions, Session, Open);
  } catch (const ERemoteError& error) {
    // As for FTP: a password typed at the prompt that the server refused is asked again.
    if (error.Kind() == TRemoteErrorKind::IdentityRejected &&
        dynamic_cast<const EHostKeyRejected*>(&error) == nullptr &&
        dynamic_cast<const EKeyPassphrase*>(&error) == nullptr && !Profile.SavePassword)
      Profile.Password.clear();
    throw;
  }
}

void SetSftpInactivityLimit(std::chrono::milliseconds Limit) {
  inactivity_limit_ms = Limit.count();
}

std::chrono::milliseconds SftpInactivityLimit() {
  const std::chrono::milliseconds limit(inactivity_limit_ms.load());
  return limit.count() > 0 ? limit : kNoLimit;
}

}  // namespace quillmar
