#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "container/link_list.h"
#include "ftp/tcp_socket.h"
#include "ftp/xfer_thread.h"
#include "util/string_list.h"

namespace quillmar {

// The most control-connection text ReadReply holds while a reply is still incomplete.
inline constexpr std::size_t kMaxReplyLength = 1 << 20;
// How long a passive port asked for ahead of its transfer is used.
inline constexpr std::chrono::seconds kKeptPassiveLife{10};

class TDownloadFile;
class TSourceFile;
class TFtpSocket;
class TTlsContext;

enum TTransferType : std::uint8_t {
  ttAscii = 0,   // "TYPE A"
  ttBinary = 1,  // "TYPE I"
};

// Progress of a data transfer: the bytes moved so far in the current transfer.
using TFtpProgressEvent = std::function<void(TFtpSocket& Sender, std::int64_t Bytes)>;

// The client side of an FTP control connection, with the data transfers (passive and active).
//
// Use: create with a logger (owned), SetPeer("host" or "host:port"; the port is 21 without
// one), set User and Password, optionally OnProgress; Connect("") greets and logs in;
// SetPassive; any commands; Quit; Close.
//
// Every command raises on failure: EUnexpectedReply "FTP Error: \"<reply>\"" for an unexpected
// reply ("Connection closed by peer" when the server closed the connection, "Interrupted" when
// the blocking call was cancelled), ESocketsError for socket errors and for a name or path
// with a line break, which is refused before anything is sent, EInOutError for local files.
// After a failed command the connection stays usable: a failed transfer reads the server's
// pending final reply before it raises. When that reply cannot be had (cancelled, connection
// gone, no reply within ReplyDrainTimeout) the control connection is closed instead, so that no
// later command can take a stale reply for its own.
//
// All calls block by the model of blocking.h; a cancel of the calling thread ends any of them
// with "Interrupted". Passive transfers run in the calling thread; an active transfer moves the
// data in a TFtpXferThread while the calling thread waits in blocking slices and reports
// progress about every 100 ms.
class TFtpSocket : public TTcpSocket {
 public:
  explicit TFtpSocket(std::unique_ptr<TLogger> Logger = nullptr);
  ~TFtpSocket() override;

  // Port 21 unless Host ends in ":port".
  void SetPeer(const std::string& Host) override;
  // Connects, reads the greeting and logs in (USER, and PASS unless USER was answered with
  // "2"). With UseTls, "AUTH TLS" and the handshake come before USER, "PBSZ 0" and "PROT P"
  // after the login. A non-empty "host,user,password" argument first sets PeerHost, User and
  // Password. The password never reaches the log; "PASS <password>^M^J" is logged in its place.
  void Connect(const std::string& Argument) override;

  // Forgets a passive port asked for ahead as well.
  void Close() override;

  // A time-out on the control connection closes it: a reply that comes late would be taken
  // for the reply to the next command.
  void SetError(std::int32_t Code) override;
  // Takes one FTP reply (single or multi-line, with its line ends) out of Buffer, reading more
  // into it as needed; text after the reply stays in Buffer. Empty when the connection ended or
  // the read was cancelled first. Raises EUnexpectedReply "FTP Error: \"Reply too long\"" and
  // closes the connection when an incomplete reply outgrows kMaxReplyLength.
  std::string ReadReply(std::string& Buffer);
  // Reads one reply into Reply (its lines without line ends); empty when none could be read.
  void GetReply();
  // Raises EUnexpectedReply with the text of Reply.
  [[noreturn]] void RaiseReplyError();

  std::string CurrentDir();
  // ".." goes up with CDUP.
  void ChangeDir(const std::string& Dir);
  // Sends TYPE only when the type changes.
  void SetTransferType(TTransferType Type);
  // Trailing slashes are not sent.
  void MakeDir(const std::string& Dir);
  void DeleteFile(const std::string& Name);
  // RNFR From, then RNTO To; the two halves apart for a caller that must know which was refused.
  void RenameFile(const std::string& From, const std::string& To);
  void RenameFrom(const std::string& From);
  void RenameTo(const std::string& To);
  // RNFR and RNTO in one go, so that a rename costs one round trip instead of two. False when
  // the server refused RNFR (Reply holds that refusal; the reply to the RNTO sent with it has
  // been read); throws EUnexpectedReply when it refused RNTO or the connection ended.
  bool RenameTogether(const std::string& From, const std::string& To);
  // "SITE CHMOD <octal> <path>": Mode's permission bits (07777), three or four digits.
  void SiteChmod(int Mode, const std::string& Path);
  // "MFMT <stamp> <path>": the file's modification time, Stamp "YYYYMMDDHHMMSS" in UTC.
  void SetModifyTime(const std::string& Path, const std::string& Stamp);
  // Sends FEAT and notes what the server offers; with UTF8 among it, "OPTS UTF8 ON" asks for
  // UTF-8 names. A server without FEAT, or one that refuses the option, keeps its bytes.
  void ReadFeatures();
  // The reply is not tested.
  void Quit();
  void SetPassive(bool Value) { Passive = Value; }
  virtual void DoProgress(TFtpSocket& Sender, std::int64_t Bytes);

  // Set before a call that another transfer follows: in passive mode the end of the call asks
  // for that transfer's port in the same flight (PASV after a download's or listing's data has
  // ended, before its final reply is read; PASV with the RNFR and RNTO of RenameTogether). The
  // next data command uses the port so kept, within KeptPassiveLife; when the server has
  // dropped it (no connection, 425) a fresh PASV is taken once. Cleared when it was used.
  bool PrepareNextPassive = false;
  std::chrono::milliseconds KeptPassiveLife = kKeptPassiveLife;
  // Whether a port asked for ahead is waiting for the next transfer.
  bool HasKeptPassive() const;
  // Forgets that port (after a failed or cancelled call); a transfer then asks anew.
  void DropKeptPassive();

  // A data transfer of `Command` ("RETR name", "STOR name") in the mode of Passive. A PASV reply
  // without an address switches Passive off and repeats the transfer in active mode.
  // A download replaces the local file only when the data arrived completely and the server's
  // final reply was positive; a cancelled or failed transfer never counts as done. Received
  // text (xmReceiveString) is dropped: listings come from List and ListMlsd.
  void Transfer(const std::string& Command, const std::string& Text, TXferMode Mode);
  // The text of a LIST, in ASCII mode; a path with a blank is listed from inside it. When the
  // server refuses options with a path (5xx), the listing is tried from inside the directory,
  // then without options; the form that worked is kept for the connection (ListForm).
  std::string List(const std::string& Path, const std::string& Options);
  // The text of "MLSD <path>", in ASCII mode (ftp_mlsd.cpp).
  std::string ListMlsd(const std::string& Path);
  // The facts of "MLST <name>": the line between the reply's first and last line (its leading
  // blank is optional), or the facts after the code of a one-line reply.
  std::string MlstFacts(const std::string& Name);
  // With ExpectedSize (the listed size, -1 for none), a download that delivers another count of
  // bytes fails with EInOutError "Unvollständige Übertragung: X von Y Bytes empfangen: <file>"
  // and leaves the local file as it was, whatever the server's final reply.
  void Retrieve(const std::string& LocalFile, const std::string& RemoteName,
                std::int64_t ExpectedSize = -1);
  void Store(const std::string& LocalFile, const std::string& RemoteName);
  void StoreText(const std::string& RemoteName, const std::string& Text);

  std::string User;
  std::string Password;
  TStringList Reply;
  TTransferType TransferType = ttAscii;
  TFtpProgressEvent OnProgress;
  std::string RecvBuffer;
  bool Passive = false;
  // Every line of the final reply of the last transfer that succeeded ("226 ..."): a server may
  // say there that it cut the listing short.
  TStringList FinalReply;
  // How a LIST with options is sent on this connection: "LIST -la path", from inside the
  // directory ("CWD path", "LIST -la"), or without the options.
  enum class TListForm : std::uint8_t { WithPath, InsideDir, NoOptions };
  TListForm ListForm = TListForm::WithPath;
  // What FEAT listed (ReadFeatures): UTF8, MLST (with MLSD), and MFMT (setting a file's time).
  bool OffersUtf8 = false;
  bool OffersMlst = false;
  bool OffersMfmt = false;
  // How long an active transfer waits for the server's data connection.
  std::chrono::milliseconds AcceptTimeout = kDefaultAcceptTimeout;
  // How long a failed transfer waits for the server's final reply before it gives up on the
  // connection.
  std::chrono::milliseconds ReplyDrainTimeout = std::chrono::seconds(15);
  // The largest listing List accepts; a larger one fails with EListingTooLarge.
  std::int64_t MaxListingSize = kDefaultMaxListingSize;
  // Explicit TLS (AUTH TLS) on the control and every data connection; never falls back to
  // clear text. A certificate that does not verify against the CA store (or CaFile, when set)
  // and the host name is accepted only when its fingerprint equals PinnedFingerprint
  // ("SHA256:" and 64 hex digits); otherwise Connect raises ECertificateRejected before USER.
  bool UseTls = false;
  std::string PinnedFingerprint;
  std::string CaFile;

 private:
  struct TTransferJob;

  // Closes the control connection that is being given up, ignoring how the close went.
  void CloseQuietly();
  // Refuses a name that would end the command line early.
  void CheckName(std::string_view Name);
  std::string ReplyText() const;
  bool ReplyStartsWith(char Digit) const;
  void Expect(char Digit);
  [[noreturn]] void RaiseInterrupted();
  // ELoginRefused for a 530, else as RaiseReplyError.
  [[noreturn]] void RaiseLoginError();
  void SendPassword();
  // AUTH TLS, the handshake and the decision on the certificate.
  void StartControlTls();
  void AcceptCertificate();
  void ProtectData();

  void RunTransfer(TTransferJob& Job);
  bool PassiveTransfer(TTransferJob& Job);
  enum class TPassiveOutcome : std::uint8_t { Done, NoAddress, KeptPortGone };
  TPassiveOutcome PassiveAttempt(TTransferJob& Job, bool UseKept);
  // Sends the PASV of the next transfer when one was asked for; its reply is read by
  // ReadAheadPassive right after the reply that precedes it, so no reply is taken for another's.
  void SendAheadPassive();
  void ReadAheadPassive();
  void MovePassiveData(TTcpSocket& Data, TTransferJob& Job);
  void ActiveTransfer(TTransferJob& Job);
  bool EndUntouched(TFtpXferThread& Worker);
  void WaitForWorker(TFtpXferThread& Worker);
  void FinishActive(TFtpXferThread& Worker, TTransferJob& Job);
  bool ReadFinalReply();
  void DiscardFinalReply();
  void DrainRenameTo();
  // Ends a failed transfer: the server's negative final reply is the error, unless this side's
  // own failure (a local file, a listing too large) caused it or the transfer was cancelled.
  [[noreturn]] void RaiseTransferFailure(const std::exception_ptr& Failure);
  std::string ListInForm(const std::string& Path, const std::string& Options, TListForm Form);
  // One transfer of listing text, returned once it is complete.
  std::string ReceiveListing(const std::string& Command);

  // Set while the control connection speaks TLS; every data connection uses it too.
  std::shared_ptr<TTlsContext> tls_context_;
  // The server took an RNFR whose RNTO has not been sent. Many servers keep such a name until
  // the next RNTO, which would then rename it if an RNFR sent along with that RNTO failed.
  bool rename_from_pending_ = false;
  // A PASV sent ahead whose reply is still to be read.
  bool ahead_passive_sent_ = false;
  // The port a PASV sent ahead opened, and when: another session may get the same port number
  // once the server gave up waiting on it.
  struct TKeptPassive {
    std::string Reply;
    std::chrono::steady_clock::time_point At;
  };
  std::optional<TKeptPassive> kept_passive_;
};

}  // namespace quillmar
