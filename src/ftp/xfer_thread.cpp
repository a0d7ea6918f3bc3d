#include "ftp/xfer_thread.h"

#include <utility>

#include "ftp/blocking.h"
#include "ftp/channel_errors.h"
#include "ftp/socket_errors.h"
#include "ftp/tls_context.h"
#include "ftp/tls_session.h"
#include "remote/local_file.h"

namespace quillmar {

namespace {

std::exception_ptr Interrupted() {
  return std::make_exception_ptr(EUnexpectedReply("FTP Error: \"Interrupted\""));
}

}  // namespace

TFtpXferThread::TFtpXferThread(TXferMode Mode, std::string Data, TDownloadFile* Target,
                               TSourceFile* Source, std::chrono::milliseconds AcceptTimeout,
                               std::uint32_t ListenAddress, std::int64_t MaxListingSize,
                               std::shared_ptr<TTlsContext> Tls)
    : Listener(std::make_unique<TTcpSocket>()),
      DataSocket(std::make_unique<TTcpSocket>()),
      Mode(Mode),
      Data(std::move(Data)),
      target_(Target),
      source_(Source),
      accept_timeout_(AcceptTimeout),
      max_listing_size_(MaxListingSize),
      tls_(std::move(Tls)) {
  Listener->Port = 0;
  Listener->ListenAddress = ListenAddress;
  try {
    Listener->Listen();
    ListenPort = Listener->Port;
  } catch (const ESocketsError& error) {
    ListenError = error.what();
  }
  thread_ = std::thread([this] { Execute(); });
}

TFtpXferThread::~TFtpXferThread() {
  Terminate();
  if (thread_.joinable())
    thread_.join();
}

void TFtpXferThread::Terminate() {
  terminated_.store(true);
  std::lock_guard lock(mutex_);
  accepted_signal_.notify_all();
}

void TFtpXferThread::CommandAccepted() {
  std::lock_guard lock(mutex_);
  command_accepted_ = true;
  accepted_signal_.notify_all();
}

bool TFtpXferThread::WaitUntilCommandAccepted() {
  std::unique_lock lock(mutex_);
  accepted_signal_.wait(lock, [this] { return command_accepted_ || Terminated(); });
  return command_accepted_ && !Terminated();
}

bool TFtpXferThread::WaitFor(std::chrono::milliseconds Time) {
  std::unique_lock lock(mutex_);
  return finished_signal_.wait_for(lock, Time, [this] { return finished_; });
}

void TFtpXferThread::Execute() {
  SetThreadAbortFlag(&terminated_);
  try {
    Run();
  } catch (...) {
    Failure = std::current_exception();
  }
  ReleaseSockets();
  SetThreadAbortFlag(nullptr);
  std::lock_guard lock(mutex_);
  finished_ = true;
  finished_signal_.notify_all();
}

void TFtpXferThread::Run() {
  {
    TBlockingDeadline deadline(accept_timeout_);
    DataSocket->Accept(Listener.get());
  }
  if (!DataSocket->Connected) {
    // Accept returns without a connection only when the wait was ended by the terminate flag.
    Failure = Interrupted();
    return;
  }
  data_connected_.store(true);
  // The server connects once; nobody else is let in.
  Listener->Close();
  // With TLS the handshake, too, waits for the server's preliminary reply: a server that
  // connects as soon as it gets PORT (pyftpdlib) drops a handshake that comes before the
  // command.
  const bool sending = Mode == xmSendFile || Mode == xmSendString;
  if ((sending || tls_) && !WaitUntilCommandAccepted()) {
    Failure = Interrupted();
    return;
  }
  // The server opened the connection, but this side is the TLS client of it.
  if (tls_)
    DataSocket->StartTls(*tls_, true);
  TDataEnds ends{Mode, target_, source_, &Data, &Data, max_listing_size_};
  if (Mode == xmReceiveString)
    Data.clear();
  const bool complete = PumpData(*DataSocket, ends, [this](std::int64_t bytes) {
    BytesDone.store(bytes);
    return !Terminated();
  });
  if (!complete || Terminated()) {
    Failure = Interrupted();
    return;
  }
  if (sending)
    EndUpload();
}

bool TFtpXferThread::StopRequested() {
  if (DataSocket->LastError == kWsaEIntr || Terminated()) {
    Failure = Interrupted();
    return true;
  }
  return false;
}

void TFtpXferThread::EndUpload() {
  DataSocket->EndTls(kTlsCloseWait);
  StopRequested();
}

void TFtpXferThread::ReleaseSockets() {
  for (auto* socket : {&DataSocket, &Listener}) {
    try {
      (*socket)->Close();
    } catch (...) {
      // Closing is best effort; the handle is gone either way.
    }
    socket->reset();
  }
}

}  // namespace quillmar
