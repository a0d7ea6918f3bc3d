#include "connect/site_connect.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "connect/site_login.h"
#include "ftp/blocking.h"
#include "ftp/channel_errors.h"
#include "ftp/socket_library.h"
#include "ftp/tls_certificate.h"
#include "log/logger.h"
#include "settings/home_profile.h"

namespace quillmar {
namespace {

void LogTo(const TSiteSession& session, int level, const std::string& text) {
  if (session.Logger != nullptr)
    session.Logger->Log(level, text);
}

// The profile's pin as the connection compares it; a value nobody could have pinned stops the
// login instead of being taken for "no pin", which would ask about the certificate again.
std::string PinOf(const THomeProfile& profile, const TSiteSession& session) {
  if (!profile.Ftps || profile.TlsFingerprint.empty())
    return std::string();
  if (std::optional<std::string> pin = NormaliseTlsFingerprint(profile.TlsFingerprint))
    return *pin;
  const std::string message = "Der gespeicherte Zertifikats-Fingerabdruck \"" +
                              profile.TlsFingerprint +
                              "\" des Profils ist ung\u00FCltig (erwartet: SHA256: und 64 "
                              "Hexadezimalziffern). Bitte pr\u00FCfen Sie das Profil.";
  LogTo(session, llError, message);
  throw ERemoteError(TRemoteErrorKind::Refused, message, message);
}

// The certificate becomes the profile's pin, in memory and in the file. A pin that cannot be
// stored still holds for this connection; the next login asks again.
void PinCertificate(THomeProfile& profile, const TCertificateInfo& certificate,
                    const TSiteSession& session) {
  profile.TlsFingerprint = certificate.Fingerprint;
  LogTo(session, llInfo,
        "Zertifikat f\u00FCr dieses Profil als vertrauensw\u00FCrdig gespeichert: " +
            certificate.Fingerprint);
  try {
    profile.SaveTlsFingerprint();
  } catch (const std::exception& error) {
    LogTo(
        session, llError,
        std::string("Der Fingerabdruck kann nicht im Profil gespeichert werden: ") + error.what());
  }
}

std::unique_ptr<TRemoteConnection> LogIn(THomeProfile& profile, TLoginQuestions& questions,
                                         const TSiteSession& session, const TFtpOpener& open) {
  TFtpOptions options = FtpOptionsOf(profile, session);
  std::optional<TCertificateInfo> rejected;
  std::exception_ptr error;
  try {
    return open(options);
  } catch (const ECertificateRejected& rejection) {
    rejected = rejection.Certificate;
    error = std::current_exception();
  }
  // Asked outside the handler: a window may take its time to answer.
  if (!questions.TrustCertificate(*rejected)) {
    LogTo(session, llInfo, "Dem Zertifikat wird nicht vertraut; die Anmeldung wird abgebrochen.");
    std::rethrow_exception(error);
  }
  PinCertificate(profile, *rejected, session);
  options.PinnedFingerprint = profile.TlsFingerprint;
  return open(options);
}

}  // namespace

TFtpOptions FtpOptionsOf(const THomeProfile& Profile, const TSiteSession& Session) {
  TFtpOptions options;
  options.Server = Profile.FtpServer;
  options.User = Profile.UserName;
  options.Password = Profile.Password;
  options.Tls = Profile.Ftps;
  options.PinnedFingerprint = PinOf(Profile, Session);
  options.Passive = Profile.PasvMode;
  options.ListType = Profile.ListType;
  options.ListTestFileOnly = Profile.ListTestFileOnly;
  options.Session = Session;
  return options;
}

std::unique_ptr<TRemoteConnection> ConnectFtpSite(THomeProfile& Profile, TLoginQuestions& Questions,
                                                  const TSiteSession& Session,
                                                  const TFtpOpener& Open) {
  try {
    return LogIn(Profile, Questions, Session, Open);
  } catch (const ERemoteError& error) {
    // A password typed at the prompt was wrong: the next operation asks again. A stored one
    // stays in the profile and in the file; so does any password when the server only had no
    // room for another connection.
    if (error.Kind() == TRemoteErrorKind::IdentityRejected &&
        dynamic_cast<const ECertificateRejected*>(&error) == nullptr && !Profile.SavePassword)
      Profile.Password.clear();
    throw;
  }
}

std::unique_ptr<TRemoteConnection> ConnectSite(THomeProfile& Profile, TLoginQuestions& Questions,
                                               const TSiteSession& Session) {
  if (Profile.Protocol == TSiteProtocol::Sftp) {
    return ConnectSftpSite(Profile, Questions, Session, [](const TSftpOptions& options) {
      auto connection = std::make_unique<TSftpConnection>(options);
      connection->Open();
      return connection;
    });
  }
  if (Profile.Protocol != TSiteProtocol::Ftp) {
    // Sending the password over a protocol the user did not choose is worse than no login.
    const std::string message = "Das Protokoll \"" + Profile.ProtocolText +
                                "\" des Profils ist unbekannt (erwartet: FTP oder SFTP). Bitte "
                                "pr\u00FCfen Sie das Profil.";
    LogTo(Session, llError, message);
    throw ERemoteError(TRemoteErrorKind::Refused, message, message);
  }
  return ConnectFtpSite(Profile, Questions, Session, [](const TFtpOptions& options) {
    auto connection = std::make_unique<TFtpConnection>(options);
    connection->Open();
    return connection;
  });
}

void StartNetwork() {
  StartupSockets();
}

void StopNetwork() {
  ShutdownSockets();
}

void SetInactivityLimit(std::chrono::milliseconds Limit) {
  SetInactivityTimeout(Limit);
  SetSftpInactivityLimit(Limit);
}

}  // namespace quillmar
