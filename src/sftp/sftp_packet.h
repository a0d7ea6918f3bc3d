#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar {

// Message types and flags of SFTP version 3, the version OpenSSH and most servers speak.
namespace sftp {
enum : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kFstat = 8,
  kSetstat = 9,
  kFsetstat = 10,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kRename = 18,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};
enum : std::uint32_t {
  kAttrSize = 0x1,
  kAttrUidGid = 0x2,
  kAttrPermissions = 0x4,
  kAttrTimes = 0x8,
  kAttrExtended = 0x80000000u,
};
enum : std::uint32_t {
  kOpenRead = 0x1,
  kOpenWrite = 0x2,
  kOpenCreate = 0x8,
  kOpenTruncate = 0x10,
  kOpenExclusive = 0x20,
};
enum : std::uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kUnsupported = 8,
};
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeDir = 0040000;
constexpr std::uint32_t kTypeLink = 0120000;
}  // namespace sftp

// A file's attributes as far as the server sent them.
struct TSftpAttrs {
  std::uint32_t Flags = 0;
  std::uint64_t Size = 0;
  std::uint32_t Permissions = 0;
  std::uint32_t Mtime = 0;

  bool HasSize() const { return (Flags & sftp::kAttrSize) != 0; }
  bool HasPermissions() const { return (Flags & sftp::kAttrPermissions) != 0; }
  bool HasTime() const { return (Flags & sftp::kAttrTimes) != 0; }
  bool IsDir() const {
    return HasPermissions() && (Permissions & sftp::kTypeMask) == sftp::kTypeDir;
  }
  bool IsLink() const {
    return HasPermissions() && (Permissions & sftp::kTypeMask) == sftp::kTypeLink;
  }
};

// Builds one packet: the length is filled in by Finish.
class TSftpWriter {
 public:
  TSftpWriter(std::uint8_t Type, std::uint32_t Id);
  // The initial packet has no request id.
  explicit TSftpWriter(std::uint8_t Type);
  TSftpWriter& U32(std::uint32_t Value);
  TSftpWriter& U64(std::uint64_t Value);
  TSftpWriter& Str(std::string_view Value);
  // Attributes with the given flags (size and ids are never sent).
  TSftpWriter& Attrs(std::uint32_t Flags, std::uint32_t Permissions, std::uint32_t Time);
  std::string Finish();

 private:
  std::string bytes_;
};

// Reads the fields of a received packet. Reading past the end throws: a reply cut short is a
// broken server, never garbage taken for data.
class TSftpReader {
 public:
  explicit TSftpReader(std::string_view Bytes) : rest_(Bytes) {}
  // The reader only looks at the bytes: a temporary would be gone before the first field.
  explicit TSftpReader(std::string&& Bytes) = delete;
  std::uint8_t U8();
  std::uint32_t U32();
  std::uint64_t U64();
  std::string_view Str();
  TSftpAttrs Attrs();
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view Take(std::size_t Count);
  std::string_view rest_;
};

// Packets larger than this are taken for a broken or hostile server.
constexpr std::uint32_t kMaxSftpPacket = 1u << 20;

// The length of the first complete packet in Buffer (its 4-byte length included), 0 when it is
// not complete yet; throws for a length beyond kMaxSftpPacket.
std::size_t CompletePacketSize(std::string_view Buffer);

}  // namespace quillmar
