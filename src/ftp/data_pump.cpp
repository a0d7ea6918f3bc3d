/*
 * PumpData moves one transfer's bytes between the data socket and its local end, choosing the loop
 * by Ends.Mode. After every socket call it checks Cancelled first, so an interrupted wait is never
 * mistaken for the end of the data.
 */
#include "ftp/data_pump.h"

#include <algorithm>

#include "ftp/listing_buffer.h"
#include "ftp/socket_errors.h"
#include "ftp/tcp_socket.h"
#include "remote/local_file.h"

namespace quillmar {
namespace {

bool Cancelled(const TTcpSocket& data) {
  return data.LastError == kWsaEIntr;
}

}  // namespace

bool PumpData(TTcpSocket& Data, const TDataEnds& Ends,
              const std::function<bool(std::int64_t Bytes)>& Step) {
  std::int64_t sum = 0;
  switch (Ends.Mode) {
    case xmReceiveFile:
      for (;;) {
        const std::string chunk = Data.Read();
        if (Cancelled(Data))
          return false;
        // An empty chunk from a read that was not cancelled means the peer closed the data
        // connection, so the data is complete.
        if (chunk.empty())
          return true;
        Ends.Target->Write(chunk.data(), chunk.size());
        sum += static_cast<std::int64_t>(chunk.size());
        if (!Step(sum))
          return false;
      }
    case xmReceiveString: {
      TListingBuffer listing(Ends.MaxListingSize);
      for (;;) {
        const std::string chunk = Data.Read();
        if (Cancelled(Data))
          return false;
        if (chunk.empty()) {
          *Ends.Received = listing.Take();
          // Received is set before this last Step, so the listing is kept even when Step then
          // returns false.
          return Step(sum);
        }
        listing.Append(chunk);
        sum += static_cast<std::int64_t>(chunk.size());
        if (!Step(sum))
          return false;
      }
    }
    case xmSendFile: {
      char block[kTransferBlockSize];
      std::size_t count;
      do {
        count = Ends.Source->ReadBlock(block, sizeof block);
        if (count > 0)
          Data.Write(block, count);
        if (Cancelled(Data))
          return false;
        sum += static_cast<std::int64_t>(count);
        if (!Step(sum))
          return false;
      } while (count == sizeof block);
      return true;
    }
    case xmSendString: {
      const std::string& text = *Ends.Text;
      for (std::size_t done = 0; done < text.size();) {
        // The last block is the remainder: 70000 chars go as 65536 and then 4464. Empty text
        // writes nothing and never calls Step.
        const std::size_t count = std::min(kTransferBlockSize, text.size() - done);
        Data.Write(text.data() + done, count);
        if (Cancelled(Data))
          return false;
        done += count;
        sum += static_cast<std::int64_t>(count);
        if (!Step(sum))
          return false;
      }
      return true;
    }
  }
  // Reached only for a Mode outside the four enumerators.
  return true;
}

}  // namespace quillmar
