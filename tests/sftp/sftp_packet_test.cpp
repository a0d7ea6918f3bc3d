/*
 * Checks the low-level parsing helpers on byte strings built by hand, and the comparison of host
 * key fingerprints. CompletePacketSize tells how many bytes a complete packet at the front of a
 * buffer takes, returns 0 while it is incomplete, and throws for lengths it refuses. TSftpReader
 * reads fields out of a reply and throws ConnectionLost rather than read past the reply's end.
 * SameHostKey decides whether a pin and a fingerprint name the same key.
 */
#include <gtest/gtest.h>

#include <string>

#include "remote/remote_error.h"
#include "sftp/sftp_packet.h"
#include "sftp/ssh_session.h"

namespace quillmar {
namespace {

// Narrows each int to one char, so values up to 0xFF can be written as plain numbers in the
// tables.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values)
    bytes.push_back(static_cast<char>(v));
  return bytes;
}

TEST(SftpPacketTest, PacketLengthsFromAHostileServer) {
  struct TCase {
    const char* Name;
    std::string Buffer;
    std::size_t Size;  // 0: not complete yet
    bool Refused;
  };
  // A size counts the whole packet including its length prefix; any bytes behind it are left for
  // the next packet. Lengths that are refused throw, and they do so even before the body has
  // arrived.
  const TCase cases[] = {
      {"length not complete", Bytes({0, 0, 0}), 0, false},
      {"body not complete", Bytes({0, 0, 0, 5, 101}), 0, false},
      {"complete, more behind", Bytes({0, 0, 0, 1, 101, 0, 0}), 5, false},
      {"zero length", Bytes({0, 0, 0, 0}), 0, true},
      {"over the limit", Bytes({0, 0x10, 0, 1}), 0, true},
      {"huge", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Refused) {
      EXPECT_THROW(CompletePacketSize(c.Buffer), ERemoteError);
    } else {
      EXPECT_EQ(CompletePacketSize(c.Buffer), c.Size);
    }
  }
}

TEST(SftpPacketTest, FieldsBeyondTheReplyAreRefusedNotRead) {
  // A name that claims 100 bytes where 3 follow.
  const std::string bytes = Bytes({0, 0, 0, 100, 'a', 'b', 'c'});
  // The reader gets only the bytes shown, so the claimed length reaches past the end of its input.
  TSftpReader reader(bytes);
  try {
    reader.Str();
    FAIL() << "no error";
  } catch (const ERemoteError& error) {
    EXPECT_EQ(error.Kind(), TRemoteErrorKind::ConnectionLost);
  }
}

TEST(SftpPacketTest, AttributesSkipWhatIsNotUsed) {
  // Size, owner, permissions, times and one extended pair, then a marker.
  const std::string bytes =
      Bytes({0x80, 0, 0,    0x0F, 0,    0,    0,    1,    0,   0, 0, 2,  // flags, size high
             0,    0, 3,    0xE8, 0,    0,    3,    0xE9,                // uid, gid
             0,    0, 0x81, 0xA4,                                        // 0100644
             0,    0, 0,    1,    0x65, 0x53, 0xF1, 0x03,                // atime, mtime 1700000003
             0,    0, 0,    1,    0,    0,    0,    1,    'k', 0, 0, 0, 1, 'v', 0x2A});
  TSftpReader reader(bytes);
  // Attrs must consume every field its flags announce, including the extended pair it does not
  // use. Only then does the reader stand on the marker, with nothing after it.
  const TSftpAttrs attrs = reader.Attrs();
  EXPECT_EQ(attrs.Size, (std::uint64_t{1} << 32) + 2);
  EXPECT_EQ(attrs.Permissions & 07777, 0644u);
  EXPECT_FALSE(attrs.IsDir());
  EXPECT_EQ(attrs.Mtime, 1700000003u);
  EXPECT_EQ(reader.U8(), 0x2A);
  EXPECT_TRUE(reader.AtEnd());
}

// Spaces around the pin, a lower-case prefix, a trailing '=' or no prefix at all still match. An
// empty pin or a bare prefix never matches.
TEST(HostKeyTest, OneFingerprintInEverySpelling) {
  const std::string key = "SHA256:nwKVBaYWWS8WokTSv91ozYxMWdEaOfIvGf2Qyj2Fl+A";
  struct TCase {
    const char* Pin;
    bool Same;
  };
  const TCase cases[] = {
      {"SHA256:nwKVBaYWWS8WokTSv91ozYxMWdEaOfIvGf2Qyj2Fl+A", true},
      {"sha256:nwKVBaYWWS8WokTSv91ozYxMWdEaOfIvGf2Qyj2Fl+A=", true},
      {" SHA256:nwKVBaYWWS8WokTSv91ozYxMWdEaOfIvGf2Qyj2Fl+A ", true},
      {"nwKVBaYWWS8WokTSv91ozYxMWdEaOfIvGf2Qyj2Fl+A", true},
      // base64 is case-sensitive: another letter case is another key
      {"SHA256:NWKVBaYWWS8WokTSv91ozYxMWdEaOfIvGf2Qyj2Fl+A", false},
      {"SHA256:GQblhe5NtgzWCWHbUzCJoRJ3G005dB9ePFoSZCWp67M", false},
      {"", false},
      {"SHA256:", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SameHostKey(c.Pin, key), c.Same) << c.Pin;
}

}  // namespace
}  // namespace quillmar
