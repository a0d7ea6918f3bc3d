#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quillmar {

class TDownloadFile;
class TSourceFile;
class TTcpSocket;

// The kind of a data transfer.
enum TXferMode : std::uint8_t {
  xmReceiveFile = 0,    // data connection -> local file
  xmReceiveString = 1,  // data connection -> text (a listing)
  xmSendFile = 2,       // local file -> data connection
  xmSendString = 3,     // text -> data connection
};

// Bytes read from a local file (or taken from a text) per block of a data transfer; progress is
// reported once per block.
inline constexpr std::size_t kTransferBlockSize = 65536;

// The local end of a data transfer: the one field its mode names.
struct TDataEnds {
  TXferMode Mode = xmReceiveFile;
  TDownloadFile* Target = nullptr;    // xmReceiveFile
  TSourceFile* Source = nullptr;      // xmSendFile
  const std::string* Text = nullptr;  // xmSendString
  std::string* Received = nullptr;    // xmReceiveString: set once the listing is complete
  std::int64_t MaxListingSize = 0;    // xmReceiveString
};

// Moves the bytes of one transfer between the data connection and its local end, for passive
// and active transfers alike. After each block Step gets the bytes moved so far and returns
// false to stop. True when the data is complete; false when stopped by Step or by a cancelled
// wait of Data (LastError 10004, which is no end of the data). Socket, TLS and local file errors
// and a listing larger than MaxListingSize (EListingTooLarge) are raised.
bool PumpData(TTcpSocket& Data, const TDataEnds& Ends,
              const std::function<bool(std::int64_t Bytes)>& Step);

}  // namespace quillmar
