#include "ftp/ftp_connection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "ftp/blocking.h"
#include "ftp/channel_errors.h"
#include "ftp/ftp_file.h"
#include "ftp/ftp_socket.h"
#include "ftp/ftp_upload.h"
#include "ftp/listing_buffer.h"
#include "ftp/listing_log.h"
#include "ftp/listing_parser.h"
#include "ftp/mlsd_parser.h"
#include "ftp/tls_certificate.h"
#include "log/file_logger.h"
#include "log/in_out_error.h"
#include "util/string_list.h"

namespace quillmar {
namespace {

// How long the goodbye may take before the connection is simply closed.
constexpr std::chrono::seconds kQuitLimit{10};

constexpr const char* kTestFileText =
    "Timeslip-Test by Quillmar. This file can be deleted.\r\n\r\n";

constexpr double kSecondsPerDay = 86400.0;
// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

constexpr const char* kNoMachineListing =
    "Der Server bietet keine Maschinenlistung (MLST/MLSD) an; die Listung \u201EGenau\u201C ist "
    "mit ihm nicht m\u00F6glich. Bitte w\u00E4hlen Sie im Profil die Listung "
    "\u201EKonservativ\u201C, \u201ENormal\u201C oder \u201ESchnell\u201C.";

// The socket's log lines go to the session's logger, which the caller owns.
class TSessionLogger : public TLogger {
 public:
  explicit TSessionLogger(TLogger& Target) : target_(Target) {}
  void LogData(int Level, std::string_view Data) override { target_.LogData(Level, Data); }
  void WriteLine(int Level, std::string_view Line) override { target_.Log(Level, Line); }

 private:
  TLogger& target_;
};

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The server's reply inside an EUnexpectedReply message ("FTP Error: \"<reply>\""); nullopt for
// any other message.
std::optional<std::string> ReplyOf(std::string_view message) {
  constexpr std::string_view kPrefix = "FTP Error: \"";
  if (!message.starts_with(kPrefix) || !message.ends_with('"'))
    return std::nullopt;
  message.remove_prefix(kPrefix.size());
  message.remove_suffix(1);
  return LowerAscii(message);
}

// What a server's refusal means for the engine.
TRemoteErrorKind ReplyKind(const std::string& reply, TRemoteErrorKind kind) {
  if (reply == "connection closed by peer")
    return TRemoteErrorKind::ConnectionLost;
  const bool too_many = Contains(reply, "too many") || Contains(reply, "maximum number");
  if (reply.starts_with("421")) {
    // An idle session the server ends is gone, not refused.
    if (!too_many && (Contains(reply, "timeout") || Contains(reply, "timed out")))
      return TRemoteErrorKind::ConnectionLost;
    return TRemoteErrorKind::TooManyConnections;
  }
  if (reply.starts_with("530") && too_many)
    return TRemoteErrorKind::TooManyConnections;
  if ((reply.starts_with("550") || reply.starts_with("450")) &&
      (Contains(reply, "no such") || Contains(reply, "not found") || Contains(reply, "not exist") ||
       Contains(reply, "cannot find")))
    return TRemoteErrorKind::NotFound;
  return kind;
}

TRemoteErrorKind SocketErrorKind(const ERemoteError& error) {
  const std::string_view message = error.what();
  if (error.Kind() == TRemoteErrorKind::Cancelled)
    return TRemoteErrorKind::Cancelled;
  if (const std::optional<std::string> reply = ReplyOf(message))
    return ReplyKind(*reply, error.Kind());
  // A name or listing this side refuses: the connection is fine.
  if (dynamic_cast<const EListingTooLarge*>(&error) != nullptr ||
      message.starts_with("Ung\u00FCltig"))
    return TRemoteErrorKind::Refused;
  const std::string lower = LowerAscii(message);
  if (Contains(lower, "wsaetimedout") || Contains(lower, "timed out") ||
      message == InactivityTimeoutText())
    return TRemoteErrorKind::TimedOut;
  return error.Kind();
}

// The line of a final reply that says the server cut the listing short ("226-Output truncated
// to 10000 matches"); empty when none does.
std::string TruncationNotice(const TStringList& reply) {
  for (int i = 0; i < reply.Count(); ++i) {
    if (Contains(LowerAscii(reply[i]), "truncat"))
      return reply[i];
  }
  return std::string();
}

// The local clock's offset from UTC at the local time `local`, in days.
TDateTime UtcOffset(TDateTime local) {
  const double utc =
      static_cast<double>(LocalDateTimeToUnix(local)) / kSecondsPerDay + kUnixEpochDays;
  return local - utc;
}

// The whole seconds of clock offset (local minus server) that a stamp cut to the second allows
// for a file written between the local times t0 and t1: the offset lies in
// (t0 - stamp - 1 s, t1 - stamp]. Clocks that agree within that window count as equal; else the
// offset of the least size in it. A sub-second guess would move every exact time across a
// second now and then, and an equal copy would go up again.
TDateTime WholeSecondsOffset(TDateTime t0, TDateTime t1, TDateTime stamp) {
  // In milliseconds: the day fractions are not exact, and 125 s must not come out as 124.
  const auto msecs = [](TDateTime days) { return std::llround(days * kSecondsPerDay * 1000.0); };
  const std::int64_t lowest = msecs(t0 - stamp) - 1000;  // excluded
  const std::int64_t highest = msecs(t1 - stamp);
  const auto floor_seconds = [](std::int64_t ms) {
    return ms >= 0 ? ms / 1000 : -((999 - ms) / 1000);
  };
  std::int64_t seconds = 0;
  if (highest < 0)
    seconds = floor_seconds(highest);
  else if (lowest >= 0)
    seconds = floor_seconds(lowest) + 1;
  return static_cast<double>(seconds) / kSecondsPerDay;
}

// The date-time with seconds and milliseconds dropped.
TDateTime WholeMinute(TDateTime value) {
  int hour, minute, second, msec;
  DecodeTime(value, hour, minute, second, msec);
  return std::floor(value) + EncodeTime(hour, minute, 0, 0);
}

// "YYYYMMDDHHMMSS" in UTC, as MFMT takes it.
std::string MfmtStamp(TDateTime local) {
  const std::time_t seconds = static_cast<std::time_t>(LocalDateTimeToUnix(local));
  std::tm utc{};
  if (::gmtime_r(&seconds, &utc) == nullptr || utc.tm_year + 1900 < 1 || utc.tm_year + 1900 > 9999)
    throw ERemoteError(TRemoteErrorKind::Local, "Invalid file time", "Ung\u00FCltige Dateizeit");
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

TTimeGrain GrainOf(const TFtpFile& file) {
  if (file.ExactTime)
    return TTimeGrain::Second;
  if (file.HasTime)
    return TTimeGrain::Minute;
  return file.DateTime != 0 ? TTimeGrain::Day : TTimeGrain::None;
}

// The entry of a parsed line; the name is moved, not copied.
TRemoteEntry EntryOf(TFtpFile& file, std::uint32_t section, bool utc) {
  TRemoteEntry entry;
  entry.Name = std::move(file.Name);
  entry.Size = file.Size;
  entry.Time = file.DateTime;
  entry.Mode = file.Mode;
  entry.Section = section;
  entry.Grain = GrainOf(file);
  entry.IsDir = file.IsDir;
  entry.Utc = utc;
  return entry;
}

}  // namespace

TFtpConnection::TFtpConnection(TFtpOptions Options)
    : TFtpConnection(std::move(Options), [](std::unique_ptr<TLogger> logger) {
        return std::make_unique<TFtpSocket>(std::move(logger));
      }) {}

TFtpConnection::TFtpConnection(TFtpOptions Options, const TSocketFactory& MakeSocket)
    : options_(std::move(Options)) {
  std::unique_ptr<TLogger> logger;
  if (options_.Session.Logger != nullptr)
    logger = std::make_unique<TSessionLogger>(*options_.Session.Logger);
  socket_ = MakeSocket(std::move(logger));
  socket_->SetPeer(options_.Server);
  socket_->User = options_.User;
  socket_->Password = options_.Password;
  socket_->UseTls = options_.Tls;
  socket_->PinnedFingerprint = options_.PinnedFingerprint;
  socket_->CaFile = options_.CaFile;
  socket_->OnProgress = [this](TFtpSocket&, std::int64_t bytes) {
    if (progress_)
      progress_(bytes);
  };
  uploader_ =
      std::make_unique<TFtpUploader>(*socket_, options_.Session.Cancel, [this] { Relogin(); });
}

TFtpConnection::~TFtpConnection() {
  Disconnect(false);
}

template <typename TFunc>
auto TFtpConnection::Call(TFunc&& Func) -> decltype(Func()) {
  TThreadAbortScope cancel(options_.Session.Cancel);
  try {
    return Func();
  } catch (const std::bad_alloc&) {
    socket_->DropKeptPassive();
    throw;
  } catch (const std::exception& error) {
    // What a failed or cancelled call left on the control connection is not trusted further.
    socket_->DropKeptPassive();
    RaiseAsRemote(error);
  }
}

template <typename TFunc>
void TFtpConnection::TransferCall(TFunc&& Func) {
  socket_->PrepareNextPassive = std::exchange(next_expected_, false);
  try {
    Call(Func);
  } catch (...) {
    socket_->PrepareNextPassive = false;
    throw;
  }
  socket_->PrepareNextPassive = false;
}

void TFtpConnection::ExpectNext(const TNextTransfer& Next) {
  next_expected_ = Next.Kind != TNextTransfer::TKind::None;
}

bool TFtpConnection::CancelRequested() const {
  return options_.Session.Cancel != nullptr && options_.Session.Cancel->load();
}

void TFtpConnection::RaiseAsRemote(const std::exception& Error) {
  TRemoteErrorKind kind = TRemoteErrorKind::Refused;
  const auto* remote = dynamic_cast<const ERemoteError*>(&Error);
  if (CancelRequested())
    kind = TRemoteErrorKind::Cancelled;
  else if (remote != nullptr)
    kind = SocketErrorKind(*remote);
  else if (dynamic_cast<const EInOutError*>(&Error) != nullptr)
    kind = TRemoteErrorKind::Local;
  if (remote != nullptr && remote->Kind() == kind)
    std::rethrow_exception(std::current_exception());
  if (kind == TRemoteErrorKind::Cancelled)
    throw ERemoteError(kind, "FTP Error: \"Interrupted\"", "Abgebrochen");
  throw ERemoteError(kind, Error.what(), UserErrorText(Error));
}

void TFtpConnection::Log(int Level, const std::string& Text) {
  socket_->Log(Level, Text);
}

void TFtpConnection::Open() {
  Call([this] {
    socket_->Connect("");
    socket_->ReadFeatures();
    socket_->SetPassive(options_.Passive);
    if (options_.Session.Transfers)
      socket_->SetTransferType(ttBinary);
  });
}

// The clean-up after a broken-off upload: the same login, in the same name encoding.
void TFtpConnection::Relogin() {
  socket_->Connect("");
  socket_->ReadFeatures();
}

TRemoteCapabilities TFtpConnection::Capabilities() const {
  TRemoteCapabilities capabilities;
  capabilities.TreeListing = options_.ListType == kListTypeFast;
  capabilities.ExactTimes = options_.ListType == kListTypeExact;
  capabilities.SetTime = socket_->OffersMfmt;
  capabilities.SetPermissions = true;
  capabilities.ClockTest = true;
  capabilities.ExactListingOffered = socket_->OffersMlst;
  return capabilities;
}

bool TFtpConnection::Connected() const {
  return socket_->Connected;
}

void TFtpConnection::Disconnect(bool Polite) noexcept {
  next_expected_ = false;
  try {
    if (Polite && !CancelRequested() && socket_->Connected) {
      TThreadAbortScope cancel(options_.Session.Cancel);
      TBlockingDeadline limit(kQuitLimit);
      socket_->Quit();
    }
  } catch (...) {
    // Goodbye is a courtesy; the connection closes either way.
  }
  try {
    socket_->Close();
  } catch (...) {
  }
}

void TFtpConnection::RequireMachineListing() {
  if (socket_->OffersMlst)
    return;
  Log(llError, kNoMachineListing);
  throw ERemoteError(TRemoteErrorKind::Refused, kNoMachineListing, kNoMachineListing);
}

TRemoteListing TFtpConnection::ListDir(const std::string& Path) {
  return Call([&] { return ReadListing(Path, false); });
}

TRemoteListing TFtpConnection::ListTree(const std::string& Path) {
  return Call([&] { return ReadListing(Path, true); });
}

TRemoteListing TFtpConnection::ReadListing(const std::string& Path, bool Tree) {
  const bool machine = !Tree && options_.ListType == kListTypeExact;
  if (machine)
    RequireMachineListing();
  // One directory of a "Schnell" profile is listed as "Normal" lists it.
  std::uint8_t type = options_.ListType;
  if (Tree)
    type = kListTypeFast;
  else if (type == kListTypeFast)
    type = kListTypeNormal;
  const TListTypeInfo& info = ListTypeInfo(type);
  Log(llInfo, std::string("Listung: ") + info.Name);

  std::string text = machine ? socket_->ListMlsd(Path) : socket_->List(Path, info.ListArgument);
  if (options_.Session.ListingLog != nullptr)
    LogListing(*options_.Session.ListingLog, "Inhaltsverzeichnis von " + Path, text);

  TRemoteListing listing;
  listing.Truncated = TruncationNotice(socket_->FinalReply);
  if (machine)
    TakeMachineEntries(text, listing);
  else
    TakeEntries(text, Tree, listing);
  return listing;
}

void TFtpConnection::TakeEntries(std::string& Text, bool Tree, TRemoteListing& Listing) {
  const std::string* header = &Listing.Sections.front();
  std::uint32_t section = 0;
  ConsumeListingText(
      Text,
      [&](std::unique_ptr<TFtpFile> file) {
        if (file->Dir != *header) {
          Listing.Sections.push_back(std::move(file->Dir));
          section = static_cast<std::uint32_t>(Listing.Sections.size() - 1);
          header = &Listing.Sections.back();
        }
        Listing.Entries.push_back(EntryOf(*file, section, lists_utc_));
      },
      LocalNow(), Tree);
}

// A machine listing may leave out the "modify" fact. Such a file cannot be compared, and taken
// for one missing on the server, its local copy would be uploaded over it: it is left out, and
// its directory is named in UntimedDirs.
void TFtpConnection::TakeMachineEntries(const std::string& Text, TRemoteListing& Listing) {
  bool dropped = false;
  std::size_t pos = 0;
  while (pos < Text.size()) {
    std::size_t end = Text.find_first_of("\r\n", pos);
    if (end == std::string::npos)
      end = Text.size();
    const std::string_view line(Text.data() + pos, end - pos);
    pos = end;
    if (pos < Text.size())
      pos += Text.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
    TFtpFile file;
    if (!ParseMlsdLine(line, file, true))
      continue;
    if (!file.IsDir && !file.HasTime) {
      dropped = true;
      continue;
    }
    Listing.Entries.push_back(EntryOf(file, 0, true));
  }
  if (dropped)
    Listing.UntimedDirs.push_back(std::string());
}

void TFtpConnection::Download(const std::string& RemotePath, const std::string& LocalPath,
                              std::int64_t ExpectedSize) {
  TransferCall([&] {
    socket_->SetTransferType(ttBinary);
    socket_->Retrieve(LocalPath, RemotePath, ExpectedSize);
  });
}

void TFtpConnection::Upload(const TUploadJob& Job) {
  TransferCall([&] {
    socket_->SetTransferType(ttBinary);
    uploader_->Upload(Job);
  });
}

void TFtpConnection::Rename(const std::string& From, const std::string& To) {
  Call([&] { socket_->RenameFile(From, To); });
}

void TFtpConnection::DeleteFile(const std::string& Path) {
  Call([&] { socket_->DeleteFile(Path); });
}

void TFtpConnection::MakeDir(const std::string& Path) {
  Call([&] { socket_->MakeDir(Path); });
}

void TFtpConnection::SetPermissions(const std::string& Path, int Mode) {
  Call([&] { socket_->SiteChmod(Mode, Path); });
}

void TFtpConnection::SetTime(const std::string& Path, TDateTime LocalTime) {
  Call([&] {
    if (!socket_->OffersMfmt) {
      throw ERemoteError(TRemoteErrorKind::Refused, "MFMT not offered by the server",
                         "Der Server kann die \u00C4nderungszeit einer Datei nicht setzen.");
    }
    socket_->SetModifyTime(Path, MfmtStamp(LocalTime));
  });
}

void TFtpConnection::SetProgress(TRemoteProgress Progress) {
  progress_ = std::move(Progress);
}

TDateTime TFtpConnection::LocalNow() const {
  return options_.Clock ? options_.Clock() : Now();
}

TDateTime TFtpConnection::MeasureClockOffset(const std::string& TestPath) {
  return Call([&] {
    if (options_.ListType == kListTypeExact)
      RequireMachineListing();
    const std::string test_name = TestPath.substr(TestPath.rfind('/') + 1);
    lists_utc_ = false;
    const TDateTime t0 = LocalNow();
    try {
      socket_->StoreText(TestPath, kTestFileText);
    } catch (const std::exception&) {
      if (CancelRequested())
        throw;
      Log(llError, "Kann Datei f\u00FCr Uhrenvergleich nicht anlegen.");
      return TDateTime(0);
    }
    // The test file must not stay on the server when reading its time fails.
    TDateTime offset = 0;
    try {
      offset = TestFileOffset(t0, TestPath, test_name);
    } catch (const std::exception&) {
      try {
        TThreadAbortScope without_cancel(nullptr);
        TBlockingDeadline limit(kQuitLimit);
        if (socket_->Connected)
          socket_->DeleteFile(TestPath);
      } catch (const std::exception&) {
      }
      throw;
    }
    socket_->DeleteFile(TestPath);
    return offset;
  });
}

TDateTime TFtpConnection::TestFileOffset(TDateTime T0, const std::string& TestPath,
                                         const std::string& TestName) {
  if (options_.ListType == kListTypeExact) {
    // The server has stamped the file by the time its upload is confirmed.
    const TDateTime t1 = LocalNow();
    TDateTime stamp = 0;
    // Missing from the listing: no correction, as for the other list types.
    const TDateTime offset =
        ExactTestFileTime(TestPath, TestName, stamp) ? WholeSecondsOffset(T0, t1, stamp) : 0;
    Log(llInfo, "Uhrenabstand (Lokal minus Server): " +
                    std::to_string(std::llround(offset * kSecondsPerDay)) + " s");
    return offset;
  }

  TDateTime remote = T0;
  std::string listing = socket_->List(
      options_.ListTestFileOnly ? TestPath : TestPath.substr(0, TestPath.rfind('/') + 1), "");
  {
    TLinkList entries;
    ConsumeListingText(listing, entries, T0);
    for (const TFtpFile* entry : entries.Nodes<TFtpFile>()) {
      if (entry->Name == TestName || entry->Name == TestPath)
        remote = entry->DateTime;
    }
  }

  int hour, minute, second, msec;
  DecodeTime(remote, hour, minute, second, msec);
  // A listing with minutes only is compared with the local time cut to its minute.
  const TDateTime offset = second != 0 ? T0 - remote : WholeMinute(T0) - remote;

  // A server that lists in UTC (vsftpd and pyftpdlib do by default) is off by the local
  // clock's UTC offset, which changes with daylight-saving time: one offset measured now would
  // put every file of the other season an hour off.
  if (std::llround(offset * 1440.0) == std::llround(UtcOffset(T0) * 1440.0)) {
    lists_utc_ = true;
    Log(llInfo,
        "Der Server listet in UTC; seine Zeiten werden nach den Regeln der lokalen Zeitzone "
        "f\u00FCr ihr jeweiliges Datum umgerechnet.");
  }
  return offset;
}

// MLST names the one file; when the server refuses it or its reply shows no time, the
// directory is listed by MLSD. Either way the time is UTC by definition and is put on the local
// clock by the rules of its date, to compare with the local clock.
bool TFtpConnection::ExactTestFileTime(const std::string& TestPath, const std::string& TestName,
                                       TDateTime& Stamp) {
  if (socket_->OffersMlst) {
    try {
      TFtpFile entry;
      if (ParseMlsdLine(socket_->MlstFacts(TestPath), entry) && !entry.IsDir && entry.ExactTime) {
        Stamp = entry.DateTime;
        return true;
      }
    } catch (const EUnexpectedReply&) {
      if (!socket_->Connected)
        throw;
    }
    Log(llInfo,
        "MLST liefert die Zeit der Testdatei nicht; ihr Verzeichnis wird mit MLSD "
        "gelistet.");
  }
  TLinkList entries;
  ParseMlsdText(socket_->ListMlsd(TestPath.substr(0, TestPath.rfind('/') + 1)), entries);
  bool found = false;
  for (const TFtpFile* entry : entries.Nodes<TFtpFile>()) {
    if (!entry->IsDir && entry->ExactTime && entry->Name == TestName) {
      Stamp = entry->DateTime;
      found = true;
    }
  }
  return found;
}

}  // namespace quillmar
