// Data transfers of the FTP control connection: PASV or PORT, then LIST, RETR or STOR.
#include <sys/socket.h>

#include <memory>
#include <optional>

#include "ftp/blocking.h"
#include "ftp/channel_errors.h"
#include "ftp/ftp_socket.h"
#include "ftp/listing_buffer.h"
#include "ftp/socket_errors.h"
#include "ftp/socket_library.h"
#include "ftp/tls_session.h"
#include "log/in_out_error.h"
#include "remote/local_file.h"
#include "util/strings.h"

namespace quillmar {

namespace {

constexpr std::chrono::milliseconds kWorkerReportInterval{100};
// Tries of an active transfer whose data connection the server could not open (425).
constexpr int kActiveAttempts = 2;
// A terminated worker ends within one blocking slice; this leaves ample room.
constexpr std::chrono::seconds kWorkerEndLimit{2};
// Replies a failed transfer may still owe: a preliminary one and the final one.
constexpr int kMaxPendingReplies = 3;

struct TPassiveAddress {
  std::string Host;
  std::int32_t Port = 0;
};

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)", blanks allowed anywhere inside.
std::optional<TPassiveAddress> ParsePassiveReply(const std::string& text) {
  const std::size_t open = text.find('(');
  if (open == std::string::npos)
    return std::nullopt;
  const std::size_t close = text.find(')', open + 1);
  if (close == std::string::npos)
    return std::nullopt;
  const std::string inner = DeleteChars(text.substr(open + 1, close - open - 1), " ");
  TPassiveAddress address;
  address.Host = GetField(inner, ",", 1) + "." + GetField(inner, ",", 2) + "." +
                 GetField(inner, ",", 3) + "." + GetField(inner, ",", 4);
  const auto high = static_cast<std::uint32_t>(GetFieldInt(inner, ",", 5));
  const auto low = static_cast<std::uint32_t>(GetFieldInt(inner, ",", 6));
  address.Port = static_cast<std::int32_t>(high << 8 | low);
  return address;
}

// Blanks and control characters off both ends.
std::string TrimControl(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
    ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
    --end;
  return std::string(text.substr(begin, end - begin));
}

// A failure of this side (a local file, a listing refused as too large, the progress
// receiver) is named before the server's complaint about the data connection that was cut
// because of it; only a failed data connection gives way to the server's reply.
bool IsOwnFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EListingTooLarge&) {
    return true;
  } catch (const ESocketsError&) {
    return false;
  } catch (...) {
    return true;
  }
}

}  // namespace

struct TFtpSocket::TTransferJob {
  const std::string& Command;
  const std::string& Text;
  TXferMode Mode;
  // A download's byte count it must reach; -1 for any.
  std::int64_t ExpectedSize = -1;
  TDownloadFile* Target = nullptr;
  TSourceFile* Source = nullptr;
  // xmReceiveString: gets the listing once it is complete.
  std::string* Listing = nullptr;
};

void TFtpSocket::Transfer(const std::string& Command, const std::string& Text, TXferMode Mode) {
  std::string listing;
  TTransferJob job{Command, Text, Mode};
  job.Listing = &listing;
  RunTransfer(job);
}

std::string TFtpSocket::ReceiveListing(const std::string& Command) {
  std::string listing;
  TTransferJob job{Command, "", xmReceiveString};
  job.Listing = &listing;
  RunTransfer(job);
  return listing;
}

void TFtpSocket::RunTransfer(TTransferJob& Job) {
  FinalReply.Clear();
  CheckName(Job.Command);
  // The local side is ready before the server is asked for anything: a missing source file
  // must not leave an empty file on the server, an unwritable target no half transfer.
  std::unique_ptr<TDownloadFile> target;
  std::unique_ptr<TSourceFile> source;
  if (Job.Mode == xmReceiveFile)
    target = std::make_unique<TDownloadFile>(Job.Text);
  if (Job.Mode == xmSendFile)
    source = std::make_unique<TSourceFile>(Job.Text);
  Job.Target = target.get();
  Job.Source = source.get();

  bool done = false;
  if (Passive) {
    done = PassiveTransfer(Job);
    if (!done) {
      Log(llInfo, "No address in the PASV reply, using active mode");
      Passive = false;
    }
  }
  if (!done)
    ActiveTransfer(Job);
  FinalReply = Reply;
  if (!target)
    return;
  // A positive final reply does not make a short (or overlong) copy complete: the listed size
  // decides, and the old local file stays.
  if (Job.ExpectedSize >= 0 && target->BytesWritten() != Job.ExpectedSize) {
    throw EInOutError(
        "Unvollst\u00E4ndige \u00DCbertragung: " + std::to_string(target->BytesWritten()) +
        " von " + std::to_string(Job.ExpectedSize) + " Bytes empfangen: " + Job.Text);
  }
  target->Commit();
}

bool TFtpSocket::PassiveTransfer(TTransferJob& Job) {
  TPassiveOutcome outcome = PassiveAttempt(Job, true);
  if (outcome == TPassiveOutcome::KeptPortGone) {
    Log(llInfo, "The port asked for ahead is gone, asking for a new one");
    outcome = PassiveAttempt(Job, false);
  }
  return outcome == TPassiveOutcome::Done;
}

// With UseKept, the port a PASV sent ahead opened (when there is one) instead of a new PASV.
// KeptPortGone: the server no longer listens there and nothing was transferred.
TFtpSocket::TPassiveOutcome TFtpSocket::PassiveAttempt(TTransferJob& Job, bool UseKept) {
  std::string passive_reply;
  const bool kept = UseKept && HasKeptPassive();
  if (kept) {
    passive_reply = kept_passive_->Reply;
    kept_passive_.reset();
  } else {
    kept_passive_.reset();
    WriteStr("PASV\r\n");
    GetReply();
    if (Reply.IsEmpty())
      RaiseReplyError();
    passive_reply = ReplyText();
  }
  const std::optional<TPassiveAddress> address = ParsePassiveReply(passive_reply);
  if (!address)
    return TPassiveOutcome::NoAddress;

  // The data connection goes where the control connection goes. A server behind NAT names its
  // private address here, and a hostile one could name any machine it wants us to connect to.
  std::string host = address->Host;
  if (!PeerAddress.empty() && host != PeerAddress) {
    Log(llInfo, "PASV address " + host + " replaced by " + PeerAddress);
    host = PeerAddress;
  }

  WriteStr(Job.Command + "\r\n");
  TTcpSocket data;
  try {
    data.SetPeer(host);
    data.Port = address->Port;
    data.Connect("");
  } catch (...) {
    if (data.LastError == kWsaEIntr) {
      DiscardFinalReply();
      RaiseInterrupted();
    }
    // A kept port the server closed meanwhile: the command it got is refused at once.
    if (kept && ReadFinalReply() && !ReplyStartsWith('2'))
      return TPassiveOutcome::KeptPortGone;
    RaiseTransferFailure(std::current_exception());
  }
  GetReply();
  if (kept && !Reply.IsEmpty() && Reply[0].starts_with("425")) {
    data.Close();
    return TPassiveOutcome::KeptPortGone;
  }
  Expect('1');
  const bool sending = Job.Mode == xmSendFile || Job.Mode == xmSendString;
  try {
    // The server has taken the upload: from here on it may hold a partial copy, which the
    // caller learns from this first report even when the first block fails.
    if (sending)
      DoProgress(*this, 0);
    if (tls_context_) {
      data.StartTls(*tls_context_, true);
      Log(llInfo, "TLS data connection " + data.Tls->Version() +
                      (data.Tls->Resumed() ? ", session resumed" : ", new session"));
    }
    MovePassiveData(data, Job);
    // Close notify tells the server that the upload is complete, not cut off.
    if (sending) {
      data.EndTls(kTlsCloseWait);
      if (data.LastError == kWsaEIntr)
        RaiseInterrupted();
    }
    data.Close();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    try {
      data.Close();
    } catch (...) {
    }
    RaiseTransferFailure(failure);
  }
  // Only once the server has sent everything: a server may close a data connection still in
  // use when a PASV comes, which would cut an upload short.
  if (!sending)
    SendAheadPassive();
  GetReply();
  ReadAheadPassive();
  Expect('2');
  return TPassiveOutcome::Done;
}

bool TFtpSocket::HasKeptPassive() const {
  return kept_passive_ && Connected &&
         std::chrono::steady_clock::now() - kept_passive_->At < KeptPassiveLife;
}

void TFtpSocket::DropKeptPassive() {
  kept_passive_.reset();
}

void TFtpSocket::SendAheadPassive() {
  if (!PrepareNextPassive || !Passive || !Connected)
    return;
  WriteStr("PASV\r\n");
  ahead_passive_sent_ = true;
}

// Reply keeps the reply read before. A refusal only means that the next transfer asks anew;
// a reply that does not come closes the connection, so that it cannot be taken for the next
// command's.
void TFtpSocket::ReadAheadPassive() {
  if (!ahead_passive_sent_)
    return;
  ahead_passive_sent_ = false;
  PrepareNextPassive = false;
  const TStringList before = Reply;
  try {
    GetReply();
  } catch (...) {
    Reply.Clear();
  }
  const std::string text = ReplyText();
  if (Reply.IsEmpty()) {
    if (HasHandle()) {
      Log(llInfo, "No reply to the PASV sent ahead, closing the connection");
      CloseQuietly();
    }
  } else if (ReplyStartsWith('2') && ParsePassiveReply(text)) {
    kept_passive_ = TKeptPassive{text, std::chrono::steady_clock::now()};
  }
  Reply = before;
}

// A cancelled Read or Write ends with LastError 10004 and no exception: that is not the end of
// the data, and the transfer fails.
void TFtpSocket::MovePassiveData(TTcpSocket& Data, TTransferJob& Job) {
  TDataEnds ends{Job.Mode, Job.Target, Job.Source, &Job.Text, Job.Listing, MaxListingSize};
  const bool complete = PumpData(Data, ends, [this](std::int64_t bytes) {
    DoProgress(*this, bytes);
    return true;
  });
  if (!complete)
    RaiseInterrupted();
}

void TFtpSocket::ActiveTransfer(TTransferJob& Job) {
  // A control connection that is gone has no local address to offer the server; that is the
  // peer's doing, not a fault of this socket.
  if (!Connected || !HasHandle()) {
    Reply.Clear();
    LastError = 0;
    RaiseReplyError();
  }
  sockaddr_in local{};
  if (SocketLocalAddress(Handle, local) != 0)
    SetError(WSAGetLastError());
  // The listener takes connections only where the server reaches us, not on every interface.
  auto start_worker = [&] {
    return std::make_unique<TFtpXferThread>(Job.Mode, Job.Mode == xmSendString ? Job.Text : "",
                                            Job.Target, Job.Source, AcceptTimeout,
                                            local.sin_addr.s_addr, MaxListingSize, tls_context_);
  };
  std::int32_t refused_port = 0;
  for (int attempt = 1;; ++attempt) {
    auto worker = start_worker();
    // A new try on the port the server could not reach would likely fail the same way; while
    // this worker holds that port, the system gives the next one another.
    if (refused_port != 0 && worker->ListenPort == refused_port)
      worker = start_worker();
    if (worker->ListenPort == 0)
      RaiseError<ESocketsError>(worker->ListenError);

    bool command_accepted = false;
    try {
      const int port = worker->ListenPort;
      WriteStr("PORT " + ReplaceChar(AddrToStr(local.sin_addr.s_addr), '.', ',') + "," +
               std::to_string(port / 256) + "," + std::to_string(port % 256) + "\r\n");
      GetReply();
      Expect('2');
      WriteStr(Job.Command + "\r\n");
      GetReply();
      // 425: the server could not connect to the port it was given. When nothing has moved,
      // the transfer is tried once more with a new listener and port.
      if (attempt < kActiveAttempts && !Reply.IsEmpty() && Reply[0].starts_with("425") &&
          EndUntouched(*worker)) {
        Log(llInfo, "No data connection from the server, trying again on a new port");
        refused_port = worker->ListenPort;
        continue;
      }
      // Anything but a preliminary reply means no data connection will come: the catch below
      // ends the worker, which closes the listener.
      Expect('1');
      command_accepted = true;
      worker->CommandAccepted();
      WaitForWorker(*worker);
    } catch (...) {
      worker.reset();
      if (command_accepted)
        DiscardFinalReply();
      throw;
    }
    FinishActive(*worker, Job);
    return;
  }
}

// Ends a worker whose server gave up on the data connection; true when it took none, so that
// nothing of the file was read or written.
bool TFtpSocket::EndUntouched(TFtpXferThread& Worker) {
  Worker.Terminate();
  return Worker.WaitFor(kWorkerEndLimit) && Worker.BytesDone.load() == 0 && !Worker.DataConnected();
}

// Reports progress about every 100 ms while the worker runs; the wait is a blocking call of
// this thread, so its hook runs and a cancel ends it.
void TFtpSocket::WaitForWorker(TFtpXferThread& Worker) {
  std::int64_t reported = Worker.BytesDone.load();
  for (;;) {
    DoProgress(*this, reported);
    const std::int32_t code =
        WaitBlocking([&](std::chrono::milliseconds slice) { return Worker.WaitFor(slice); },
                     kWorkerReportInterval);
    if (code == 0)
      break;
    if (code == kWsaEIntr) {
      LastError = code;
      RaiseInterrupted();
    }
    if (code != kWsaEWouldBlock)
      SetError(code);
    reported = Worker.BytesDone.load();
  }
  if (Worker.BytesDone.load() != reported)
    DoProgress(*this, Worker.BytesDone.load());
}

// The worker has ended. Its own failure counts even when the server reports success; a local
// file error is named before the server's complaint about the aborted connection.
void TFtpSocket::FinishActive(TFtpXferThread& Worker, TTransferJob& Job) {
  Worker.Terminate();
  if (!Worker.Failure) {
    GetReply();
    Expect('2');
    if (Worker.Mode == xmReceiveString)
      *Job.Listing = std::move(Worker.Data);
    return;
  }
  RaiseTransferFailure(Worker.Failure);
}

// A server that gives up on the data connection (425, 426) closes it, and what this side then
// notices first (a send after the shutdown, a reset) depends on timing; the server's reply says
// what happened.
void TFtpSocket::RaiseTransferFailure(const std::exception_ptr& Failure) {
  if (ReadFinalReply() && !ReplyStartsWith('2') && !IsOwnFailure(Failure))
    RaiseReplyError();
  std::rethrow_exception(Failure);
}

// After a failed data step the server still owes its final reply. It is read within
// ReplyDrainTimeout, so that the next command gets its own; when that is not possible the
// connection is closed instead. True when Reply holds the final reply.
bool TFtpSocket::ReadFinalReply() {
  if (Connected && !BlockingCancelled()) {
    try {
      TBlockingDeadline deadline(ReplyDrainTimeout);
      for (int i = 0; i < kMaxPendingReplies; ++i) {
        GetReply();
        if (Reply.IsEmpty())
          break;
        if (!ReplyStartsWith('1'))
          return true;
      }
    } catch (...) {
    }
  }
  Reply.Clear();
  if (HasHandle()) {
    Log(llInfo, "No final reply after the failed transfer, closing the connection");
    CloseQuietly();
  }
  return false;
}

void TFtpSocket::DiscardFinalReply() {
  ReadFinalReply();
}

std::string TFtpSocket::List(const std::string& Path, const std::string& Options) {
  CheckName(Path);
  SetTransferType(ttAscii);
  const std::string options = TrimControl(Options);
  if (options.empty())
    return ListInForm(Path, "", TListForm::NoOptions);
  // Many servers take "-la" for a file name and answer 550; the same listing then comes from
  // inside the directory, or without the options. A directory that does not exist fails in
  // every form, and the form in use stays.
  for (TListForm form = ListForm;; form = static_cast<TListForm>(static_cast<int>(form) + 1)) {
    std::string listing;
    try {
      listing = ListInForm(Path, options, form);
    } catch (const EUnexpectedReply&) {
      if (form == TListForm::NoOptions || !ReplyStartsWith('5') || !Connected)
        throw;
      continue;
    }
    if (form != ListForm) {
      ListForm = form;
      const std::string refused = "Der Server lehnt \u201ELIST " + options + " <Pfad>\u201C ab; ";
      Log(llInfo, form == TListForm::InsideDir
                      ? refused + "Verzeichnisse werden ab jetzt mit CWD und \u201ELIST " +
                            options + "\u201C gelistet."
                      : refused + "Verzeichnisse werden ab jetzt ohne Optionen gelistet.");
    }
    return listing;
  }
}

// One LIST in the given form. A path with a blank is always listed from inside it, since the
// blank would end the path on the LIST line; the directory is restored also after a refusal.
std::string TFtpSocket::ListInForm(const std::string& Path, const std::string& Options,
                                   TListForm Form) {
  const std::string options = Form == TListForm::NoOptions ? std::string() : Options;
  const bool inside =
      !Path.empty() && (Form == TListForm::InsideDir || Path.find(' ') != std::string::npos);
  std::string command = "LIST";
  if (!options.empty())
    command += " " + options;
  if (!inside) {
    if (!Path.empty())
      command += " " + Path;
    return ReceiveListing(command);
  }
  const std::string saved = CurrentDir();
  ChangeDir(Path);
  std::string listing;
  try {
    listing = ReceiveListing(command);
  } catch (const EUnexpectedReply&) {
    // The refusal stays the error to report; going back only makes the next try possible.
    const TStringList refusal = Reply;
    if (Connected) {
      try {
        ChangeDir(saved);
      } catch (const std::exception&) {
      }
    }
    Reply = refusal;
    throw;
  }
  ChangeDir(saved);
  return listing;
}

void TFtpSocket::Retrieve(const std::string& LocalFile, const std::string& RemoteName,
                          std::int64_t ExpectedSize) {
  CheckName(RemoteName);
  const std::string command = "RETR " + RemoteName;
  TTransferJob job{command, LocalFile, xmReceiveFile, ExpectedSize};
  RunTransfer(job);
}

void TFtpSocket::Store(const std::string& LocalFile, const std::string& RemoteName) {
  CheckName(RemoteName);
  Transfer("STOR " + RemoteName, LocalFile, xmSendFile);
}

void TFtpSocket::StoreText(const std::string& RemoteName, const std::string& Text) {
  CheckName(RemoteName);
  Transfer("STOR " + RemoteName, Text, xmSendString);
}

}  // namespace quillmar
