// Remote times on the local clock, and the caption of the clock offset.
#include <cmath>
#include <cstdint>
#include <string>

#include "remote/remote_entry.h"
#include "settings/home_profile.h"
#include "sync/engine.h"
#include "util/strings.h"

namespace quillmar {

namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

// A date-time read as UTC, on the local clock by the rules in force at that date (not the
// offset in force now: a file of the other season would be an hour off).
TDateTime UtcToLocal(TDateTime utc) {
  const double seconds = (utc - kUnixEpochDays) * 86400.0;
  if (!(seconds > -1e15 && seconds < 1e15))
    return utc;
  const std::int64_t whole = std::llround(seconds);
  const TDateTime local = UnixToLocalDateTime(whole);
  return local != 0 ? local : utc;
}

}  // namespace

TDateTime TSyncEngine::MeasureTimeSlip() {
  if (!connection_ || !profile_ || profile_->TestFilename.empty() ||
      !connection_->Capabilities().ClockTest)
    return 0;
  // Leading slashes do not lead out of the remote root.
  return connection_->MeasureClockOffset(FileList.RemoteRoot +
                                         TrimChars(profile_->TestFilename, "/", true, false));
}

TDateTime RemoteToLocal(const TRemoteEntry& entry, TDateTime offset) {
  switch (entry.Grain) {
    case TTimeGrain::Second:
      // The clock test measures the offset against the converted time, so both apply.
      return (entry.Utc ? UtcToLocal(entry.Time) : entry.Time) + offset;
    case TTimeGrain::Minute:
      // A server found to list in UTC: its offset is the time zone's, which changes with the
      // season; the rules of each date replace it.
      return entry.Utc ? UtcToLocal(entry.Time) : entry.Time + offset;
    case TTimeGrain::Day:
    case TTimeGrain::None:
      break;
  }
  return entry.Time;
}

TDateTime RemoteDayEnd(const TRemoteEntry& entry, TDateTime offset) {
  if (entry.Grain != TTimeGrain::Day || entry.Time <= 0)
    return 0;
  const TDateTime end = std::floor(entry.Time) + 1;
  return entry.Utc ? UtcToLocal(end) : end + offset;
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
