/*
 * Encodes and decodes SFTP packets in big-endian order. TSftpWriter appends integers and
 * length-prefixed strings behind a 4-byte placeholder, and Finish fills that placeholder with the
 * body length. TSftpReader takes fields from the front of a view, and any field that runs past the
 * end throws through BadPacket. CompletePacketSize tells the caller of the receiving side when a
 * whole packet is in its buffer.
 */
#include "sftp/sftp_packet.h"

#include <utility>

#include "remote/remote_error.h"

namespace quillmar {
namespace {

[[noreturn]] void BadPacket(const std::string& What) {
  throw ERemoteError(TRemoteErrorKind::ConnectionLost, "SFTP: malformed packet (" + What + ")",
                     "Der Server hat eine ung\u00FCltige SFTP-Antwort geschickt.");
}

}  // namespace

// The four zero bytes hold the place of the length that Finish writes later; the type byte follows
// them and is counted in that length.
TSftpWriter::TSftpWriter(std::uint8_t Type) : bytes_(4, '\0') {
  bytes_.push_back(static_cast<char>(Type));
}

TSftpWriter::TSftpWriter(std::uint8_t Type, std::uint32_t Id) : TSftpWriter(Type) {
  U32(Id);
}

TSftpWriter& TSftpWriter::U32(std::uint32_t Value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes_.push_back(static_cast<char>((Value >> shift) & 0xFF));
  return *this;
}

TSftpWriter& TSftpWriter::U64(std::uint64_t Value) {
  U32(static_cast<std::uint32_t>(Value >> 32));
  return U32(static_cast<std::uint32_t>(Value));
}

TSftpWriter& TSftpWriter::Str(std::string_view Value) {
  U32(static_cast<std::uint32_t>(Value.size()));
  bytes_.append(Value);
  return *this;
}

TSftpWriter& TSftpWriter::Attrs(std::uint32_t Flags, std::uint32_t Permissions,
                                std::uint32_t Time) {
  // Flags other than permissions and times are masked off, so the fields written always match the
  // flag word sent.
  Flags &= sftp::kAttrPermissions | sftp::kAttrTimes;
  U32(Flags);
  if ((Flags & sftp::kAttrPermissions) != 0)
    U32(Permissions);
  if ((Flags & sftp::kAttrTimes) != 0)
    U32(Time).U32(Time);
  return *this;
}

std::string TSftpWriter::Finish() {
  // The length leaves out its own four bytes: a packet holding only a type and an id gets length
  // 5.
  const auto length = static_cast<std::uint32_t>(bytes_.size() - 4);
  for (int i = 0; i < 4; ++i)
    bytes_[i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
  return std::move(bytes_);
}

std::string_view TSftpReader::Take(std::size_t Count) {
  // The check comes before anything is consumed, so a failed read leaves rest_ as it was.
  if (rest_.size() < Count)
    BadPacket("cut short");
  const std::string_view part = rest_.substr(0, Count);
  rest_.remove_prefix(Count);
  return part;
}

std::uint8_t TSftpReader::U8() {
  return static_cast<std::uint8_t>(Take(1)[0]);
}

std::uint32_t TSftpReader::U32() {
  const std::string_view b = Take(4);
  std::uint32_t value = 0;
  for (char c : b)
    value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

std::uint64_t TSftpReader::U64() {
  const std::uint64_t high = U32();
  // high is read in its own statement, so the two halves are taken in order, and it is widened to
  // 64 bits so the shift keeps its bits.
  return (high << 32) | U32();
}

std::string_view TSftpReader::Str() {
  return Take(U32());
}

TSftpAttrs TSftpReader::Attrs() {
  TSftpAttrs attrs;
  attrs.Flags = U32();
  if (attrs.HasSize())
    attrs.Size = U64();
  // User and group ids, the access time and extended pairs are read only to step past them to the
  // next field.
  if ((attrs.Flags & sftp::kAttrUidGid) != 0) {
    U32();
    U32();
  }
  if (attrs.HasPermissions())
    attrs.Permissions = U32();
  if (attrs.HasTime()) {
    U32();  // access time
    attrs.Mtime = U32();
  }
  if ((attrs.Flags & sftp::kAttrExtended) != 0) {
    const std::uint32_t count = U32();
    for (std::uint32_t i = 0; i < count; ++i) {
      Str();
      Str();
    }
  }
  return attrs;
}

std::size_t CompletePacketSize(std::string_view Buffer) {
  if (Buffer.size() < 4)
    return 0;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i)
    length = (length << 8) | static_cast<unsigned char>(Buffer[i]);
  // A zero length, or one beyond kMaxSftpPacket, throws at once. Otherwise the caller would wait
  // for bytes that could pile up without bound. Example: the header 00 00 00 05 followed by five
  // bytes gives 9.
  if (length == 0 || length > kMaxSftpPacket)
    BadPacket("length " + std::to_string(length));
  return Buffer.size() >= 4 + std::size_t{length} ? 4 + std::size_t{length} : 0;
}

}  // namespace quillmar
