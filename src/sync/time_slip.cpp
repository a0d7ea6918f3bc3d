#include <cmath>
#include <cstdint>
#include <exception>
#include <string>

#include "ftp/ftp_file.h"
#include "ftp/ftp_socket.h"
#include "settings/home_profile.h"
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
  ftp_connection_->DeleteFile(test_path);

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

TDateTime TSyncEngine::RemoteToLocal(TDateTime listed, bool has_time, TDateTime offset) const {
  if (!has_time)
    return listed;
  if (remote_lists_utc_)
    return UtcToLocal(listed);
  return listed + offset;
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
