// Directory listings: names read reply by reply within limits, links listed as what they point
// to, and a directory that a link leads back into refused instead of listed without end.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/logger.h"
#include "remote/remote_error.h"
#include "sftp/sftp_channel.h"
#include "sftp/sftp_connection.h"
#include "sftp/ssh_session.h"

namespace quillmar {

// One name of a directory reply.
struct TSftpName {
  std::string Name;
  TSftpAttrs Attrs;
};

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kUnixEpochDays = 25569.0;
// A directory beyond these is taken for a broken or hostile server rather than held in memory.
constexpr std::size_t kMaxListingNames = 500000;
constexpr std::size_t kMaxListingBytes = std::size_t{64} << 20;
// The smallest name record: the lengths of the name and the long name and the attribute flags.
constexpr std::size_t kMinNameRecord = 12;
// Link targets asked at once, and directory reads.
constexpr std::size_t kStatsInFlight = 64;
constexpr std::size_t kReadsInFlight = 2;
// Resolved directories remembered for the loop check.
constexpr std::size_t kMaxRealPaths = 100000;

std::string Quoted(const std::string& path) {
  return "\u201E" + path + "\u201C";
}

// The entry of a listed name; symbolic links are given with the attributes of their target.
TRemoteEntry EntryOf(std::string name, const TSftpAttrs& attrs) {
  TRemoteEntry entry;
  entry.Name = std::move(name);
  entry.Size = static_cast<std::int64_t>(attrs.Size);
  if (attrs.HasTime()) {
    // Unsigned: a time after 2038 is no time before 1970.
    entry.Time = static_cast<double>(attrs.Mtime) / kSecondsPerDay + kUnixEpochDays;
    entry.Grain = TTimeGrain::Second;
  }
  entry.Mode = attrs.HasPermissions() ? static_cast<std::int32_t>(attrs.Permissions & 07777) : -1;
  entry.IsDir = attrs.IsDir();
  entry.Utc = true;
  return entry;
}

// Without doubled or trailing slashes; the home directory is ".".
std::string Normalized(const std::string& path) {
  std::string result;
  for (const char c : path) {
    if (c != '/' || result.empty() || result.back() != '/')
      result += c;
  }
  while (result.size() > 1 && result.back() == '/')
    result.pop_back();
  if (result.empty() || result == "./")
    return ".";
  return result;
}

// The directories a normalized path leads through: "/a/b" through "/" and "/a", "a/b" through
// the home directory and "a".
std::vector<std::string> PrefixesOf(const std::string& path) {
  if (path == "/" || path == ".")
    return {};
  std::vector<std::string> prefixes{path.front() == '/' ? "/" : "."};
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    prefixes.push_back(path.substr(0, slash));
  return prefixes;
}

[[noreturn]] void RefuseTooLarge(const std::string& path) {
  throw ERemoteError(TRemoteErrorKind::Refused,
                     "SFTP: listing beyond " + std::to_string(kMaxListingNames) + " names or " +
                         std::to_string(kMaxListingBytes >> 20) + " MiB: " + path,
                     "Das Verzeichnis " + Quoted(path) +
                         " wird nicht gelistet: der Server "
                         "liefert mehr als " +
                         std::to_string(kMaxListingNames) + " Namen oder " +
                         std::to_string(kMaxListingBytes >> 20) + " MiB.");
}

}  // namespace

std::uint32_t TSftpConnection::AskRealPath(const std::string& Path) {
  const std::uint32_t id = channel_->NewId();
  channel_->Send(TSftpWriter(sftp::kRealpath, id).Str(Path).Finish());
  return id;
}

std::optional<std::string> TSftpConnection::TakeRealPath(std::uint32_t Id) {
  const TSftpReply reply = channel_->Wait(Id);
  if (reply.Type == sftp::kStatus)
    return std::nullopt;
  if (reply.Type != sftp::kName)
    channel_->Raise(reply, "das Aufl\u00F6sen", "");
  TSftpReader reader(reply.Body);
  if (reader.U32() == 0)
    return std::nullopt;
  return Normalized(std::string(reader.Str()));
}

void TSftpConnection::RememberRealPath(const std::string& Path, const std::string& Real) {
  if (real_paths_.size() >= kMaxRealPaths)
    real_paths_.clear();
  real_paths_[Path] = Real;
}

// A directory whose real place is that of a directory on the way to it lies inside itself:
// listing it would lead round the loop without end. Only a path that passes through a link can
// do that, so the directories on the way are resolved only then, once each.
void TSftpConnection::CheckLoop(const std::string& Path, const std::string& Real) {
  const std::string path = Normalized(Path);
  RememberRealPath(path, Real);
  if (Real == path)
    return;
  const std::vector<std::string> prefixes = PrefixesOf(path);
  std::vector<std::pair<std::string, std::uint32_t>> asked;
  for (const std::string& prefix : prefixes) {
    if (real_paths_.count(prefix) == 0)
      asked.emplace_back(prefix, AskRealPath(prefix));
  }
  std::size_t done = 0;
  try {
    for (; done < asked.size(); ++done) {
      if (const std::optional<std::string> real = TakeRealPath(asked[done].second))
        RememberRealPath(asked[done].first, *real);
    }
  } catch (...) {
    for (; done < asked.size(); ++done)
      channel_->Forget(asked[done].second);
    throw;
  }
  for (const std::string& prefix : prefixes) {
    const auto found = real_paths_.find(prefix);
    if (found == real_paths_.end() || found->second != Real)
      continue;
    const std::string text = "Das Verzeichnis " + Quoted(Path) +
                             " f\u00FChrt \u00FCber einen symbolischen Link in eine Schleife "
                             "zur\u00FCck zu " +
                             Quoted(prefix) + " und wird nicht gelistet.";
    Log(llError, text);
    throw ERemoteError(TRemoteErrorKind::Refused,
                       "SFTP: link loop: " + Path + " is " + Real + " again", text);
  }
}

// Two reads are kept under way: a directory that fits one reply is read in one round trip,
// its end coming with its names.
void TSftpConnection::ReadNames(const std::string& Handle, const std::string& Path,
                                std::vector<TSftpName>& Names, std::string& Text) {
  std::size_t counted = 0;
  std::size_t bytes = 0;
  std::deque<std::uint32_t> asked;
  const auto ask = [&] {
    asked.push_back(channel_->NewId());
    channel_->Send(TSftpWriter(sftp::kReaddir, asked.back()).Str(Handle).Finish());
  };
  try {
    while (asked.size() < kReadsInFlight)
      ask();
    for (;;) {
      const TSftpReply reply = channel_->Wait(asked.front());
      asked.pop_front();
      if (reply.Type == sftp::kStatus && StatusCode(reply) == sftp::kEof)
        break;
      if (reply.Type != sftp::kName)
        channel_->Raise(reply, "das Listen", Path);
      ask();
      TSftpReader reader(reply.Body);
      const std::uint32_t count = reader.U32();
      // A count the reply cannot hold is refused before anything is made for it.
      if (count > reply.Body.size() / kMinNameRecord) {
        throw ERemoteError(TRemoteErrorKind::ConnectionLost,
                           "SFTP: malformed packet (" + std::to_string(count) + " names in " +
                               std::to_string(reply.Body.size()) + " bytes)",
                           "Der Server hat eine ung\u00FCltige SFTP-Antwort geschickt (" +
                               std::to_string(count) + " Namen in " +
                               std::to_string(reply.Body.size()) + " Bytes).");
      }
      // An empty reply counts as a name, so that a server that never ends is stopped too.
      counted += std::max<std::uint32_t>(count, 1);
      bytes += reply.Body.size();
      if (counted > kMaxListingNames || bytes > kMaxListingBytes)
        RefuseTooLarge(Path);
      for (std::uint32_t i = 0; i < count; ++i) {
        std::string name(reader.Str());
        const std::string_view long_name = reader.Str();
        const TSftpAttrs attrs = reader.Attrs();
        if (name == "." || name == ".." || name.empty() || name.find('/') != std::string::npos)
          continue;
        Text.append(long_name).append("\n");
        Names.push_back({std::move(name), attrs});
      }
    }
  } catch (...) {
    for (const std::uint32_t id : asked)
      channel_->Forget(id);
    throw;
  }
  for (const std::uint32_t id : asked)
    channel_->Forget(id);
}

// The links' targets are asked for many at once: a directory of links costs one round trip.
void TSftpConnection::FollowLinks(const std::string& Dir, std::vector<TSftpName>& Links) {
  std::vector<std::uint32_t> ids;
  std::size_t done = 0;
  try {
    for (std::size_t next = 0; done < Links.size(); ++done) {
      for (; next < Links.size() && next - done < kStatsInFlight; ++next) {
        ids.push_back(channel_->NewId());
        channel_->Send(TSftpWriter(sftp::kStat, ids.back()).Str(Dir + Links[next].Name).Finish());
      }
      const TSftpReply reply = channel_->Wait(ids[done]);
      if (reply.Type == sftp::kAttrs) {
        TSftpReader reader(reply.Body);
        Links[done].Attrs = reader.Attrs();
        continue;
      }
      if (reply.Type != sftp::kStatus)
        channel_->Raise(reply, "das Lesen der Eigenschaften", Dir + Links[done].Name);
      Log(llError, "Symbolischer Link ohne Ziel ausgelassen: " + Dir + Links[done].Name);
      Links[done].Attrs = TSftpAttrs{};
      Links[done].Name.clear();
    }
  } catch (...) {
    for (; done < ids.size(); ++done)
      channel_->Forget(ids[done]);
    throw;
  }
}

TRemoteListing TSftpConnection::ListDir(const std::string& Path) {
  TRemoteListing listing;
  Guard([&] {
    Log(llInfo, "Listung: SFTP " + Path);
    const std::uint32_t real_id = AskRealPath(Path);
    const std::uint32_t open_id = channel_->NewId();
    channel_->Send(TSftpWriter(sftp::kOpendir, open_id).Str(Path).Finish());
    std::optional<std::string> real;
    try {
      real = TakeRealPath(real_id);
    } catch (...) {
      channel_->Forget(open_id);
      throw;
    }
    const std::string handle = channel_->WaitForHandle(open_id, "das Listen", Path);
    std::vector<TSftpName> names;
    std::string text;
    try {
      if (real)
        CheckLoop(Path, *real);
      ReadNames(handle, Path, names, text);
    } catch (...) {
      if (Connected())
        channel_->CloseQuietly(handle);
      throw;
    }
    // Whether a directory closes cleanly changes nothing about what was read.
    channel_->CloseQuietly(handle);
    if (options_.Session.ListingLog != nullptr)
      options_.Session.ListingLog->Log(llInfo, "Inhaltsverzeichnis von " + Path + "\n" + text);

    std::vector<TSftpName> links;
    bool untimed = false;
    const auto take = [&](TSftpName& name) {
      if (name.Name.empty())
        return;
      if (!name.Attrs.IsDir() && !name.Attrs.HasTime()) {
        untimed = true;
        return;
      }
      listing.Entries.push_back(EntryOf(std::move(name.Name), name.Attrs));
    };
    for (TSftpName& name : names) {
      if (name.Attrs.IsLink())
        links.push_back(std::move(name));
      else
        take(name);
    }
    FollowLinks(Path.ends_with('/') ? Path : Path + "/", links);
    for (TSftpName& link : links)
      take(link);
    if (untimed)
      listing.UntimedDirs.push_back(std::string());
  });
  return listing;
}

TRemoteListing TSftpConnection::ListTree(const std::string& Path) {
  (void)Path;
  throw ERemoteError(TRemoteErrorKind::Refused, "SFTP cannot list a tree in one request",
                     "SFTP kann keinen ganzen Verzeichnisbaum auf einmal listen.");
}

}  // namespace quillmar
