// Feeds arbitrary bytes to the MLSD parser, as a hostile or broken server could send them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "container/link_list.h"
#include "ftp/ftp_file.h"
#include "ftp/mlsd_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quillmar::TLinkList list;
  quillmar::ParseMlsdText(text, list);
  for (const quillmar::TFtpFile* file : list.Nodes<quillmar::TFtpFile>()) {
    // Every entry has a name without a line end, no directory, a size of no less than zero, and
    // a time only where it says so.
    if (file->Name.empty() || file->Name.find_first_of("\r\n") != std::string::npos ||
        !file->Dir.empty() || file->Size < 0 || (!file->HasTime && file->DateTime != 0.0) ||
        file->ExactTime != file->HasTime)
      __builtin_trap();
  }
  return 0;
}
