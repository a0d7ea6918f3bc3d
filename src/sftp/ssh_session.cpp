/*
 * Drives one non-blocking libssh session from the first connect to an open "sftp" channel, then
 * moves bytes over that channel. Open runs Connect, CheckHostKey, Authenticate and OpenChannel in
 * that order, each using the handles the step before left in impl_. Each libssh call that can
 * answer "again" goes through Repeat, which waits in WaitSlice, where CheckCancel throws on cancel
 * or inactivity. Send only queues bytes in out_; Pump writes what the channel window takes and
 * drains what has arrived. Failures set broken_, so Connected turns false and Close disconnects
 * silently.
 */
#include "sftp/ssh_session.h"

#include <libssh/libssh.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "log/logger.h"
#include "remote/remote_error.h"
#include "sftp/ssh_errors.h"

namespace quillmar {
namespace {

// The longest single poll in WaitSlice, so a set cancel token or a passed limit is noticed within
// about this long even while the socket stays quiet.
constexpr int kSliceMs = 50;
// What the server may send ahead of what was read (twice the data requests under way), and
// what one read takes otherwise.
constexpr std::uint32_t kReceiveWindow = 4u << 20;
constexpr std::uint32_t kReadPiece = 64u << 10;

// The fingerprint without blanks, its prefix and padding: what tells two keys apart.
std::string FingerprintCore(const std::string& text) {
  // Blank or all-blank text gives an empty core, which SameHostKey never counts as a match.
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return std::string();
  std::string core = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  // Only the first seven characters are lowered, so "SHA256:", "sha256:" and "Sha256:" are all
  // stripped while the base64 keeps its case; text shorter than seven characters is never
  // stripped.
  std::string prefix = core.substr(0, 7);
  for (char& c : prefix)
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (prefix == "sha256:")
    core.erase(0, 7);
  // Padding is taken only from the end, so "sha256:abc=" and "SHA256:abc" both become "abc".
  while (!core.empty() && core.back() == '=')
    core.pop_back();
  return core;
}

std::string FingerprintOf(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t length = 0;
  // Any libssh failure yields an empty string rather than an exception; SameHostKey never matches
  // an empty fingerprint.
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK)
    return std::string();
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  // The raw hash is freed before the null check, so neither path keeps it.
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr)
    return std::string();
  std::string fingerprint(text);
  ssh_string_free_char(text);
  return fingerprint;
}

// Called by libssh only when the key file is encrypted and no passphrase was given; refusing
// keeps libssh and OpenSSL from prompting on the terminal themselves.
int NotePassphraseWanted(const char*, char*, size_t, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  // Refusing ends the import; the flag set just before is how ImportKey tells an encrypted file
  // from one it cannot read.
  return -1;
}

// Reads the key file; nothing when it cannot be read. Throws EKeyPassphrase when it is encrypted
// and the passphrase is missing or does not open it.
ssh_key ImportKey(const std::string& file, const std::string& passphrase) {
  ssh_key key = nullptr;
  bool wanted = false;
  // An empty passphrase is passed as nullptr, so libssh turns to the callback for an encrypted
  // file.
  if (ssh_pki_import_privkey_file(file.c_str(), passphrase.empty() ? nullptr : passphrase.c_str(),
                                  &NotePassphraseWanted, &wanted, &key) == SSH_OK)
    return key;
  // After a given passphrase fails, this second try without one sets wanted only if the file asks
  // for a passphrase, that is, only if it is encrypted.
  if (!passphrase.empty())
    (void)ssh_pki_import_privkey_file(file.c_str(), nullptr, &NotePassphraseWanted, &wanted, &key);
  // Any key the retry produced is dropped; the outcome rests only on whether the callback fired.
  if (key != nullptr)
    ssh_key_free(key);
  // Never asked for a passphrase: the file is missing or not a key, which Authenticate reports as
  // unreadable.
  if (!wanted)
    return nullptr;
  if (passphrase.empty())
    throw EKeyPassphrase(
        "SSH: key file needs a passphrase",
        "Die Schl\u00FCsseldatei " + file + " ist mit einer Passphrase gesch\u00FCtzt.", file,
        false);
  throw EKeyPassphrase("SSH: wrong passphrase for the key file",
                       "Die Passphrase der Schl\u00FCsseldatei " + file + " ist falsch.", file,
                       true);
}

// Comma-separated; an empty list gives an empty string, e.g. {"a","b"} gives "a, b".
std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts)
    text += (text.empty() ? "" : ", ") + part;
  return text;
}

// The fingerprints known_hosts holds for the host and port; libssh tells only that they differ.
std::vector<std::string> KnownFingerprints(const TSshLogin& login) {
  // No file named means $HOME/.ssh/known_hosts; with no HOME there is nothing to read and the list
  // is empty.
  std::string file = login.KnownHostsFile;
  if (file.empty()) {
    const char* home = std::getenv("HOME");
    if (home == nullptr)
      return {};
    file = std::string(home) + "/.ssh/known_hosts";
  }
  // Spelled as known_hosts spells it: the bare host for port 22, otherwise "[host]:2222".
  const std::string host =
      login.Port == 22 ? login.Host : "[" + login.Host + "]:" + std::to_string(login.Port);
  std::vector<std::string> fingerprints;
  // A file that cannot be opened makes getline fail at once, giving an empty list.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    ssh_knownhosts_entry* entry = nullptr;
    // Lines for other hosts or that do not parse are skipped; the entry is freed whether or not
    // parsing succeeded.
    if (ssh_known_hosts_parse_line(host.c_str(), line.c_str(), &entry) == SSH_OK &&
        entry != nullptr && entry->publickey != nullptr)
      fingerprints.push_back(FingerprintOf(entry->publickey));
    if (entry != nullptr)
      ssh_knownhosts_entry_free(entry);
  }
  return fingerprints;
}

}  // namespace

bool SameHostKey(const std::string& A, const std::string& B) {
  const std::string a = FingerprintCore(A);
  // Only A's core is tested for emptiness; an empty B then differs from any non-empty A.
  return !a.empty() && a == FingerprintCore(B);
}

// Keeps libssh types out of the header; both handles belong to the session and are freed only in
// Close.
struct TSshSession::TImpl {
  ssh_session Session = nullptr;
  ssh_channel Channel = nullptr;
};

TSshSession::TSshSession(const std::atomic<bool>* Cancel, std::chrono::milliseconds Timeout,
                         TLogger* Logger)
    : impl_(std::make_unique<TImpl>()), cancel_(Cancel), timeout_(Timeout), logger_(Logger) {
  // Starts the inactivity clock, so a CheckCancel before the first Repeat measures from
  // construction.
  Touch();
}

TSshSession::~TSshSession() {
  // Not polite: no channel close or disconnect message is sent, handles are only freed.
  Close(false);
}

void TSshSession::Log(int Level, const std::string& Text) {
  if (logger_ != nullptr)
    logger_->Log(Level, Text);
}

void TSshSession::Touch() {
  last_activity_ = std::chrono::steady_clock::now();
}

TSshSession::TIgnoreCancel::TIgnoreCancel(TSshSession& Session, std::chrono::milliseconds Limit)
    : session_(Session), saved_(Session.cancel_), saved_timeout_(Session.timeout_) {
  session_.cancel_ = nullptr;
  session_.timeout_ = Limit;
  // Restarting the clock gives the clean-up its full Limit even if the old limit had already run
  // out.
  session_.Touch();
}

TSshSession::TIgnoreCancel::~TIgnoreCancel() {
  // last_activity_ is not restored; the old limit counts from the last Touch made during the
  // guard.
  session_.cancel_ = saved_;
  session_.timeout_ = saved_timeout_;
}

void TSshSession::CheckCancel() {
  // Cancel is checked first and leaves broken_ unchanged, so a cancelled session can still be
  // closed politely; a timeout marks it broken.
  if (CancelRequested())
    throw ERemoteError(TRemoteErrorKind::Cancelled, "SSH: Interrupted", "Abgebrochen");
  // E.g. with a 30000 ms limit and the last activity 30001 ms ago, this throws TimedOut.
  if (std::chrono::steady_clock::now() - last_activity_ > timeout_) {
    broken_ = true;
    throw ERemoteError(TRemoteErrorKind::TimedOut, "SSH: timed out",
                       "Zeit\u00FCberschreitung: der Server antwortet nicht.");
  }
}

void TSshSession::WaitSlice() {
  CheckCancel();
  const int fd = impl_->Session != nullptr ? ssh_get_fd(impl_->Session) : -1;
  // No session or socket yet: a short sleep stands in for the poll.
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  pollfd watch{fd, POLLIN, 0};
  // Also waking on writability while libssh holds unsent output lets a pending write proceed; the
  // poll result is ignored because the caller just retries its step.
  if ((ssh_get_poll_flags(impl_->Session) & SSH_WRITE_PENDING) != 0)
    watch.events |= POLLOUT;
  (void)::poll(&watch, 1, kSliceMs);
}

template <typename TStep>
int TSshSession::Repeat(TStep&& Step, int Again) {
  // Touched once per Repeat, not per retry: a step that keeps answering Again for longer than
  // timeout_ ends in TimedOut.
  Touch();
  for (;;) {
    const int rc = Step();
    if (rc != Again)
      return rc;
    WaitSlice();
  }
}

void TSshSession::Lost(const std::string& What) {
  broken_ = true;
  // With no session there is no detail; e.g. What "write failed" and detail "X" give "SSH: write
  // failed: X".
  std::string detail = impl_->Session != nullptr ? ssh_get_error(impl_->Session) : "";
  throw ERemoteError(TRemoteErrorKind::ConnectionLost,
                     "SSH: " + What + (detail.empty() ? "" : ": " + detail),
                     "Die Verbindung zum Server ist abgebrochen" +
                         (detail.empty() ? std::string(".") : " (" + detail + ")."));
}

void TSshSession::Open(const TSshLogin& Login) {
  Connect(Login);
  // The host key is checked before Authenticate sends any password or key.
  CheckHostKey(Login);
  Authenticate(Login);
  OpenChannel();
}

void TSshSession::Connect(const TSshLogin& Login) {
  impl_->Session = ssh_new();
  if (impl_->Session == nullptr)
    throw ERemoteError(TRemoteErrorKind::Local, "SSH: out of memory", "Zu wenig Speicher");
  ssh_session s = impl_->Session;
  ssh_options_set(s, SSH_OPTIONS_HOST, Login.Host.c_str());
  // The user's ~/.ssh/config first, so that what the profile says wins over it.
  (void)ssh_options_parse_config(s, nullptr);
  // SSH_OPTIONS_PORT reads an unsigned int through the pointer, hence the copy.
  const unsigned int port = static_cast<unsigned int>(Login.Port);
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  // Requests are small and each waits for its answer: none may wait for an acknowledgement.
  const int no_delay = 1;
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &no_delay);
  if (!Login.User.empty())
    ssh_options_set(s, SSH_OPTIONS_USER, Login.User.c_str());
  if (!Login.KnownHostsFile.empty())
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, Login.KnownHostsFile.c_str());
  // From here on libssh calls may answer again instead of blocking, which is why each goes through
  // Repeat.
  ssh_set_blocking(s, 0);
  Log(llInfo, "Verbinde mit " + Login.Host + ":" + std::to_string(Login.Port) + " (SSH)");
  const int rc = Repeat([&] { return ssh_connect(s); }, SSH_AGAIN);
  if (rc != SSH_OK) {
    // The failed session stays in impl_; Close or the destructor frees it.
    const std::string detail = ssh_get_error(s);
    broken_ = true;
    throw ERemoteError(TRemoteErrorKind::ConnectionLost, "SSH: cannot connect: " + detail,
                       "Verbindung zu " + Login.Host + ":" + std::to_string(Login.Port) +
                           " fehlgeschlagen: " + detail);
  }
}

void TSshSession::CheckHostKey(const TSshLogin& Login) {
  ssh_session s = impl_->Session;
  ssh_key key = nullptr;
  // Lost throws, so key is set on every path below.
  if (ssh_get_server_publickey(s, &key) != SSH_OK)
    Lost("no host key");
  const char* type = ssh_key_type_to_char(ssh_key_type(key));
  host_key_.Type = type != nullptr ? type : "?";
  host_key_.Fingerprint = FingerprintOf(key);
  // Freed once type and fingerprint are copied into host_key_.
  ssh_key_free(key);
  Log(llInfo, "Host-Schl\u00FCssel des Servers: " + host_key_.Type + " " + host_key_.Fingerprint);

  TCertificateInfo info;
  info.KeyType = host_key_.Type;
  info.Fingerprint = host_key_.Fingerprint;
  // Always throws and marks the session broken; known is what the user is shown, expected what
  // goes into PinnedFingerprint.
  const auto refuse = [&](const std::string& known, const std::string& where,
                          const std::string& expected) {
    const std::string text =
        "Der Host-Schl\u00FCssel des Servers hat sich ge\u00E4ndert: der Server zeigt " +
        host_key_.Fingerprint + ", " + where + " ist " + known +
        ". Die Verbindung wurde abgebrochen; m\u00F6glicherweise gibt sich ein anderer "
        "Rechner als dieser Server aus.";
    Log(llError, text);
    broken_ = true;
    info.Problem = "Der Host-Schl\u00FCssel hat sich ge\u00E4ndert (" + where + ": " + known + ").";
    info.PinnedFingerprint = expected;
    throw EHostKeyRejected("SSH: host key changed", text, info, true);
  };
  // A pin replaces known_hosts: when set, known_hosts is not consulted at all.
  if (!Login.PinnedHostKey.empty()) {
    if (!SameHostKey(Login.PinnedHostKey, host_key_.Fingerprint))
      refuse(Login.PinnedHostKey, "im Profil gespeichert", Login.PinnedHostKey);
    Log(llInfo, "Der Host-Schl\u00FCssel entspricht dem im Profil gespeicherten.");
    return;
  }
  const ssh_known_hosts_e state = ssh_session_is_known_server(s);
  if (state == SSH_KNOWN_HOSTS_OK) {
    Log(llInfo, "Der Host-Schl\u00FCssel steht in known_hosts.");
    return;
  }
  // OTHER means known_hosts holds a key of another type for this host; it is refused like a
  // changed key.
  if (state == SSH_KNOWN_HOSTS_CHANGED || state == SSH_KNOWN_HOSTS_OTHER) {
    const std::vector<std::string> known = KnownFingerprints(Login);
    const std::string expected = Join(known);
    // With no readable fingerprints the user sees generic wording and PinnedFingerprint stays
    // empty.
    refuse(known.empty() ? std::string("ein anderer Schl\u00FCssel") : expected,
           "in known_hosts gespeichert", expected);
  }
  // Every other state, an error reading known_hosts included, is reported as unknown with Changed
  // false, which may be asked about and pinned.
  const std::string text = "Der Host-Schl\u00FCssel des Servers ist unbekannt (" + host_key_.Type +
                           " " + host_key_.Fingerprint +
                           "); er steht weder im Profil noch in known_hosts.";
  Log(llInfo, text);
  broken_ = true;
  info.Problem =
      "Der Host-Schl\u00FCssel ist unbekannt: er steht weder im Profil noch in "
      "known_hosts.";
  throw EHostKeyRejected("SSH: unknown host key", text, info, false);
}

void TSshSession::Authenticate(const TSshLogin& Login) {
  ssh_session s = impl_->Session;
  // Trying "none" first also fetches the method list used below.
  int rc = Repeat([&] { return ssh_userauth_none(s, nullptr); }, SSH_AUTH_AGAIN);
  if (rc == SSH_AUTH_SUCCESS) {
    Log(llInfo, "Angemeldet ohne Passwort oder Schl\u00FCssel.");
    return;
  }
  // SSH_AUTH_ERROR is a connection failure; DENIED and PARTIAL fall through to the next method.
  if (rc == SSH_AUTH_ERROR)
    Lost("authentication");
  const int methods = ssh_userauth_list(s, nullptr);
  std::vector<std::string> tried;
  // The agent is tried only when the profile allows it, the server offers public keys and
  // SSH_AUTH_SOCK is set.
  if (Login.UseAgent && (methods & SSH_AUTH_METHOD_PUBLICKEY) != 0 &&
      std::getenv("SSH_AUTH_SOCK") != nullptr) {
    tried.push_back("SSH-Agent");
    rc = Repeat([&] { return ssh_userauth_agent(s, nullptr); }, SSH_AUTH_AGAIN);
    if (rc == SSH_AUTH_SUCCESS) {
      Log(llInfo, "Angemeldet mit einem Schl\u00FCssel des SSH-Agenten.");
      return;
    }
    if (rc == SSH_AUTH_ERROR)
      Lost("authentication");
  }
  if (!Login.KeyFile.empty() && (methods & SSH_AUTH_METHOD_PUBLICKEY) != 0) {
    tried.push_back("Schl\u00FCsseldatei " + Login.KeyFile);
    ssh_key key = nullptr;
    try {
      key = ImportKey(Login.KeyFile, Login.KeyPassphrase);
    } catch (const EKeyPassphrase& error) {
      // A missing passphrase is asked for next; only a wrong one is an error.
      Log(error.Wrong ? llError : llInfo, error.UserText());
      // Marked broken before rethrowing so the session is closed and opened anew with the
      // passphrase.
      broken_ = true;
      throw;
    }
    if (key == nullptr) {
      Log(llError, "Die Schl\u00FCsseldatei " + Login.KeyFile +
                       " kann nicht gelesen werden (fehlt sie, oder ist sie kein privater "
                       "Schl\u00FCssel?).");
      // tried.back() is the key-file entry pushed just above.
      tried.back() += " (nicht lesbar)";
    } else {
      rc = Repeat([&] { return ssh_userauth_publickey(s, nullptr, key); }, SSH_AUTH_AGAIN);
      // Freed whatever the answer, before any return or throw.
      ssh_key_free(key);
      if (rc == SSH_AUTH_SUCCESS) {
        Log(llInfo, "Angemeldet mit der Schl\u00FCsseldatei " + Login.KeyFile + ".");
        return;
      }
      if (rc == SSH_AUTH_ERROR)
        Lost("authentication");
    }
  }
  if (!Login.Password.empty() && (methods & SSH_AUTH_METHOD_PASSWORD) != 0) {
    tried.push_back("Passwort");
    rc = Repeat([&] { return ssh_userauth_password(s, nullptr, Login.Password.c_str()); },
                SSH_AUTH_AGAIN);
    if (rc == SSH_AUTH_SUCCESS) {
      Log(llInfo, "Angemeldet mit Passwort.");
      return;
    }
    if (rc == SSH_AUTH_ERROR)
      Lost("authentication");
  }
  // E.g. "(versucht: SSH-Agent, Passwort)" when both were tried and refused.
  const std::string text =
      "Der Server hat die Anmeldung als \u201E" + Login.User + "\u201C abgelehnt" +
      (tried.empty()
           ? std::string("; es gab nichts zu versuchen (kein Passwort, keine Schl\u00FCsseldatei, "
                         "kein SSH-Agent, den der Server annimmt).")
           : " (versucht: " + Join(tried) + ").");
  Log(llError, text);
  broken_ = true;
  throw ERemoteError(TRemoteErrorKind::IdentityRejected, "SSH: authentication refused", text);
}

void TSshSession::OpenChannel() {
  ssh_session s = impl_->Session;
  impl_->Channel = ssh_channel_new(s);
  if (impl_->Channel == nullptr)
    Lost("cannot make a channel");
  if (Repeat([&] { return ssh_channel_open_session(impl_->Channel); }, SSH_AGAIN) != SSH_OK)
    Lost("cannot open a channel");
  // A refused subsystem is Refused, not ConnectionLost: the connection worked but the server
  // offers no SFTP.
  if (Repeat([&] { return ssh_channel_request_subsystem(impl_->Channel, "sftp"); }, SSH_AGAIN) !=
      SSH_OK) {
    broken_ = true;
    throw ERemoteError(TRemoteErrorKind::Refused, "SSH: sftp subsystem refused",
                       "Der Server bietet kein SFTP an.");
  }
}

bool TSshSession::Connected() const {
  // broken_ is tested first, so a broken session is never asked of libssh; null handles also
  // short-circuit.
  return !broken_ && impl_->Session != nullptr && impl_->Channel != nullptr &&
         ssh_is_connected(impl_->Session) != 0 && ssh_channel_is_open(impl_->Channel) != 0;
}

void TSshSession::Close(bool Polite) noexcept {
  if (impl_->Channel != nullptr) {
    // A closing message is sent only while the session is still healthy.
    if (Polite && Connected())
      (void)ssh_channel_close(impl_->Channel);
    // The channel is freed before the session it belongs to.
    ssh_channel_free(impl_->Channel);
    impl_->Channel = nullptr;
  }
  if (impl_->Session != nullptr) {
    if (Polite && !broken_)
      ssh_disconnect(impl_->Session);
    else
      ssh_silent_disconnect(impl_->Session);
    ssh_free(impl_->Session);
    impl_->Session = nullptr;
  }
  // A second call finds both handles null and only sets broken_ again.
  broken_ = true;
}

void TSshSession::Send(const std::string& Bytes) {
  // Nothing reaches the socket until Pump.
  out_ += Bytes;
}

void TSshSession::Pump(std::string& In) {
  if (!Connected())
    Lost("not connected");
  ssh_channel channel = impl_->Channel;
  std::size_t sent = 0;
  while (sent < out_.size()) {
    // A full window stops writing; the rest stays queued for the next Pump.
    const std::uint32_t window = ssh_channel_window_size(channel);
    if (window == 0)
      break;
    // Each write takes the least of window, remainder and 64 KiB: e.g. window 100000 with 300000
    // queued writes 65536.
    const std::size_t count = std::min<std::size_t>({window, out_.size() - sent, 65536});
    const int rc = ssh_channel_write(channel, out_.data() + sent, static_cast<uint32_t>(count));
    if (rc < 0)
      Lost("write failed");
    if (rc == 0)
      break;
    sent += static_cast<std::size_t>(rc);
  }
  // Only what was written is dropped from the queue.
  out_.erase(0, sent);
  // Allocated once, on the first Pump, at the full 4 MiB window size.
  if (!read_buffer_)
    read_buffer_ = std::make_unique<char[]>(kReceiveWindow);
  for (;;) {
    // libssh lets the server send only 1.28 MB ahead unless a read asks for more: at a round
    // trip of 20 ms that halves a download. Asking for the whole buffer now and then widens the
    // window to it, without a window message after every packet.
    const bool widen = !widened_ || unwidened_ >= kReceiveWindow / 4;
    // A zero timeout returns at once with whatever libssh already holds.
    const int rc = ssh_channel_read_timeout(channel, read_buffer_.get(),
                                            widen ? kReceiveWindow : kReadPiece, 0, 0);
    if (widen) {
      widened_ = true;
      unwidened_ = 0;
    }
    if (rc < 0)
      Lost("read failed");
    // Zero bytes with EOF or a closed channel or session means the peer is gone; otherwise nothing
    // more has arrived yet.
    if (rc == 0) {
      if (ssh_channel_is_eof(channel) != 0 || ssh_channel_is_open(channel) == 0 ||
          ssh_is_connected(impl_->Session) == 0)
        Lost("connection closed");
      break;
    }
    In.append(read_buffer_.get(), static_cast<std::size_t>(rc));
    unwidened_ += static_cast<std::uint32_t>(rc);
    // Only received data restarts the inactivity limit, not writes.
    Touch();
  }
  // Pushes out what libssh queued internally without waiting, so sent requests do not sit in its
  // buffer.
  if ((ssh_get_poll_flags(impl_->Session) & SSH_WRITE_PENDING) != 0)
    (void)ssh_blocking_flush(impl_->Session, 0);
}

}  // namespace quillmar
