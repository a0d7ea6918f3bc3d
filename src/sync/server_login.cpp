#include "sync/server_login.h"

#include <exception>
#include <optional>
#include <string>

#include "ftp/channel_errors.h"
#include "ftp/ftp_socket.h"
#include "ftp/tls_certificate.h"
#include "settings/home_profile.h"
#include "sync/host.h"

namespace quillmar {
namespace {

// The profile's pin as the connection compares it; a value nobody could have pinned stops the
// login instead of being taken for "no pin", which would ask about the certificate again.
std::string PinOf(TFtpSocket& ftp, const THomeProfile& profile) {
  if (!profile.Ftps || profile.TlsFingerprint.empty())
    return std::string();
  if (std::optional<std::string> pin = NormaliseTlsFingerprint(profile.TlsFingerprint))
    return *pin;
  const std::string message = "Der gespeicherte Zertifikats-Fingerabdruck \"" +
                              profile.TlsFingerprint +
                              "\" des Profils ist ung\u00FCltig (erwartet: SHA256: und 64 "
                              "Hexadezimalziffern). Bitte pr\u00FCfen Sie das Profil.";
  ftp.Log(llError, message);
  throw ESocketsError(message);
}

// The certificate becomes the profile's pin, in memory and in the file. A pin that cannot be
// stored still holds for this connection; the next login asks again.
void PinCertificate(TFtpSocket& ftp, THomeProfile& profile, const TCertificateInfo& certificate) {
  profile.TlsFingerprint = certificate.Fingerprint;
  ftp.Log(llInfo, "Zertifikat f\u00FCr dieses Profil als vertrauensw\u00FCrdig gespeichert: " +
                      certificate.Fingerprint);
  try {
    profile.SaveTlsFingerprint();
  } catch (const std::exception& error) {
    ftp.Log(llError, std::string("Der Fingerabdruck kann nicht im Profil gespeichert werden: ") +
                         error.what());
  }
}

void LogIn(TFtpSocket& ftp, THomeProfile& profile, TSyncHost& host) {
  ftp.UseTls = profile.Ftps;
  ftp.PinnedFingerprint = PinOf(ftp, profile);
  std::optional<TCertificateInfo> rejected;
  std::exception_ptr error;
  try {
    ftp.Connect("");
    return;
  } catch (const ECertificateRejected& rejection) {
    rejected = rejection.Certificate;
    error = std::current_exception();
  }
  // Asked outside the handler: the desktop program runs a modal dialog here.
  if (!host.TrustCertificate(*rejected)) {
    ftp.Log(llInfo, "Dem Zertifikat wird nicht vertraut; die Anmeldung wird abgebrochen.");
    std::rethrow_exception(error);
  }
  PinCertificate(ftp, profile, *rejected);
  try {
    ftp.Close();
  } catch (const std::exception&) {
    // The rejected connection is gone already.
  }
  ftp.PinnedFingerprint = profile.TlsFingerprint;
  ftp.Connect("");
}

}  // namespace

void ConnectToServer(TFtpSocket& ftp, THomeProfile& profile, TSyncHost& host) {
  try {
    LogIn(ftp, profile, host);
  } catch (const ELoginRefused&) {
    // A password typed at the prompt was wrong: the next comparison or run asks again. A stored
    // one stays in the profile and in the file.
    if (!profile.SavePassword)
      profile.Password.clear();
    throw;
  }
}

}  // namespace quillmar
