#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "ftp/ftp_file.h"
#include "ftp/ftp_socket.h"
#include "ftp/mlsd_parser.h"
#include "settings/home_profile.h"
#include "settings/profile_store.h"
#include "sync/engine.h"
#include "util/strings.h"

namespace quillmar {

namespace {

constexpr const char* kTestFileText =
    "Timeslip-Test by Quillmar. This file can be deleted.\r\n\r\n";

// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

// The local clock's offset from UTC at the local time `local`, in days.
TDateTime UtcOffset(TDateTime local) {
  const double utc = static_cast<double>(LocalDateTimeToUnix(local)) / 86400.0 + kUnixEpochDays;
  return local - utc;
}

// A date-time read as UTC, on the local clock by the rules in force at that date.
TDateTime UtcToLocal(TDateTime utc) {
  const double seconds = (utc - kUnixEpochDays) * 86400.0;
  if (!(seconds > -1e15 && seconds < 1e15))
    return utc;
  const std::int64_t whole = std::llround(seconds);
  const TDateTime local = UnixToLocalDateTime(whole);
  return local != 0 ? local : utc;
}

constexpr double kSecondsPerDay = 86400.0;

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

constexpr const char* kNoMachineListing =
    "Der Server bietet keine Maschinenlistung (MLST/MLSD) an; die Listung \u201EGenau\u201C ist "
    "mit ihm nicht m\u00F6glich. Bitte w\u00E4hlen Sie im Profil die Listung "
    "\u201EKonservativ\u201C, \u201ENormal\u201C oder \u201ESchnell\u201C.";

// The date-time with seconds and milliseconds dropped.
TDateTime WholeMinute(TDateTime value) {
  int hour, minute, second, msec;
  DecodeTime(value, hour, minute, second, msec);
  return std::floor(value) + EncodeTime(hour, minute, 0, 0);
}

}  // namespace

TDateTime TSyncEngine::MeasureTimeSlip() {
  const std::string& test_filename = profile_->TestFilename;
  const std::string test_path = FileList.RemoteRoot + TrimChars(test_filename, "/", true, false);
  const std::string test_name = test_filename.substr(test_filename.rfind('/') + 1);

  remote_lists_utc_ = false;
  const TDateTime t0 = clock_();
  try {
    ftp_connection_->StoreText(test_path, kTestFileText);
  } catch (const std::exception&) {
    Log(llError, "Kann Datei f\u00FCr Uhrenvergleich nicht anlegen.");
    return 0;
  }
  // The test file must not stay on the server when reading its time fails.
  TDateTime offset = 0;
  try {
    offset = TestFileOffset(t0, test_path, test_name);
  } catch (const std::exception&) {
    try {
      if (ftp_connection_->Connected)
        ftp_connection_->DeleteFile(test_path);
    } catch (const std::exception&) {
    }
    throw;
  }
  ftp_connection_->DeleteFile(test_path);
  return offset;
}

TDateTime TSyncEngine::TestFileOffset(TDateTime t0, const std::string& test_path,
                                      const std::string& test_name) {
  if (profile_->ListType == kListTypeExact) {
    // The server has stamped the file by the time its upload is confirmed.
    const TDateTime t1 = clock_();
    const std::optional<TDateTime> stamp = ExactTestFileTime(test_path, test_name);
    // Missing from the listing: no correction, as for the other list types.
    const TDateTime offset = stamp ? WholeSecondsOffset(t0, t1, *stamp) : 0;
    Log(llInfo, "Uhrenabstand (Lokal minus Server): " +
                    std::to_string(std::llround(offset * kSecondsPerDay)) + " s");
    return offset;
  }

  TDateTime remote = t0;
  if (profile_->ListTestFileOnly)
    ftp_connection_->List(test_path, "");
  else
    ftp_connection_->List(test_path.substr(0, test_path.rfind('/') + 1), "");
  {
    TLinkList entries;
    ftp_connection_->ReadListing(entries);
    for (const TFtpFile* entry : entries.Nodes<TFtpFile>()) {
      if (entry->Name == test_name || entry->Name == test_path)
        remote = entry->DateTime;
    }
  }

  int hour, minute, second, msec;
  DecodeTime(remote, hour, minute, second, msec);
  // A listing with minutes only is compared with the local time cut to its minute.
  const TDateTime offset = second != 0 ? t0 - remote : WholeMinute(t0) - remote;

  // A server that lists in UTC (vsftpd and pyftpdlib do by default) is off by the local
  // clock's UTC offset, which changes with daylight-saving time: one offset measured now would
  // put every file of the other season an hour off.
  if (std::llround(offset * 1440.0) == std::llround(UtcOffset(t0) * 1440.0)) {
    remote_lists_utc_ = true;
    Log(llInfo,
        "Der Server listet in UTC; seine Zeiten werden nach den Regeln der lokalen Zeitzone "
        "f\u00FCr ihr jeweiliges Datum umgerechnet.");
  }
  return offset;
}

// MLST names the one file; when the server refuses it or its reply shows no time, the
// directory is listed by MLSD. Either way the time is UTC by definition and the parser has put
// it on the local clock by the rules of its date.
std::optional<TDateTime> TSyncEngine::ExactTestFileTime(const std::string& test_path,
                                                        const std::string& test_name) {
  if (ftp_connection_->OffersMlst) {
    try {
      TFtpFile entry;
      if (ParseMlsdLine(ftp_connection_->MlstFacts(test_path), entry) && !entry.IsDir &&
          entry.ExactTime) {
        return entry.DateTime;
      }
    } catch (const EUnexpectedReply&) {
      if (!ftp_connection_->Connected)
        throw;
    }
    Log(llInfo,
        "MLST liefert die Zeit der Testdatei nicht; ihr Verzeichnis wird mit MLSD "
        "gelistet.");
  }
  ftp_connection_->ListMlsd(test_path.substr(0, test_path.rfind('/') + 1));
  TLinkList entries;
  ParseMlsdText(ftp_connection_->ListingText, entries);
  std::optional<TDateTime> stamp;
  for (const TFtpFile* entry : entries.Nodes<TFtpFile>()) {
    if (!entry->IsDir && entry->ExactTime && entry->Name == test_name)
      stamp = entry->DateTime;
  }
  return stamp;
}

void TSyncEngine::RefuseMachineListing() {
  Log(llError, kNoMachineListing);
  throw std::runtime_error(kNoMachineListing);
}

TDateTime TSyncEngine::RemoteToLocal(const TFtpFile& entry, TDateTime offset) const {
  if (!entry.HasTime)
    return entry.DateTime;
  if (entry.ExactTime || !remote_lists_utc_)
    return entry.DateTime + offset;
  return UtcToLocal(entry.DateTime);
}

TDateTime TSyncEngine::RemoteDayEnd(const TFtpFile& entry, TDateTime offset) const {
  if (entry.HasTime || entry.ExactTime || entry.DateTime <= 0)
    return 0;
  // The end of the listed day on the server's clock.
  const TDateTime end = std::floor(entry.DateTime) + 1;
  return remote_lists_utc_ ? UtcToLocal(end) : end + offset;
}

std::string TimeSlipCaption(TDateTime offset) {
  const std::string minutes = FormatFixed(0, ",", offset * 1440.0);
  if (minutes == "0" || minutes == "-0")
    return "L = R";
  if (minutes.front() == '-')
    return "L = R\u2013" + minutes.substr(1) + " min";
  return "L = R+" + minutes + " min";
}

}  // namespace quillmar
