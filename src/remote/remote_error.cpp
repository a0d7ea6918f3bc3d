/*
 * Turns any exception from a site connection into a German text for the user and a failure kind
 * for the engine. An ERemoteError carries both itself. Any other exception gets its kind from its
 * type and its text from a lookup of the socket layer's fixed English messages.
 */
#include "remote/remote_error.h"

#include "log/in_out_error.h"

namespace quillmar {

std::string FixedErrorText(std::string_view message) {
  // The socket layer's fixed texts; the rest of its messages carry a German text of their own.
  static constexpr struct {
    std::string_view English;
    std::string_view German;
  } kFixed[] = {
      {"FTP Error: \"Interrupted\"", "Abgebrochen"},
      {"FTP Error: \"Reply too long\"", "Die Antwort des Servers ist zu lang."},
      {"Socket is not connected", "Keine Verbindung zum Server."},
      {"Socket is already connected", "Die Verbindung besteht bereits."},
      {"WINSOCK-DLL not loaded", "Die Netzwerkfunktionen stehen nicht zur Verf\u00FCgung."},
      {"WsaStartup not successful", "Die Netzwerkfunktionen lassen sich nicht starten."},
      {"No peer specified", "Kein Server angegeben."},
      {"No port specified", "Kein Port angegeben."},
      {"Can't create Socket", "Die Datenverbindung l\u00E4sst sich nicht anlegen."},
      {"Can't listen", "Die Datenverbindung kann nicht auf den Server warten."},
      {"Listener does not listen", "Die Datenverbindung kann nicht auf den Server warten."},
  };

  // Only a whole, exact match counts: the same text in other letter case or with extra words
  // passes through unchanged.
  for (const auto& text : kFixed) {
    if (message == text.English)
      return std::string(text.German);
  }
  // The two prefixed messages keep their tail as it came: "Can't bind to port 21" becomes "Port 21
  // lässt sich nicht belegen."
  constexpr std::string_view kBind = "Can't bind to port ";
  if (message.starts_with(kBind))
    return "Port " + std::string(message.substr(kBind.size())) + " l\u00E4sst sich nicht belegen.";
  constexpr std::string_view kCommunications = "Communications Error No. ";
  if (message.starts_with(kCommunications))
    return "\u00DCbertragungsfehler Nr. " + std::string(message.substr(kCommunications.size()));
  return std::string(message);
}

std::string UserErrorText(const std::exception& Error) {
  if (const auto* remote = dynamic_cast<const ERemoteError*>(&Error))
    return remote->UserText();
  return FixedErrorText(Error.what());
}

TRemoteErrorKind ErrorKind(const std::exception& Error) {
  if (const auto* remote = dynamic_cast<const ERemoteError*>(&Error))
    return remote->Kind();
  if (dynamic_cast<const EInOutError*>(&Error) != nullptr)
    return TRemoteErrorKind::Local;
  // Anything neither remote nor a local file error, a std::bad_alloc for one, counts as Refused.
  return TRemoteErrorKind::Refused;
}

}  // namespace quillmar
