/*
 * Splits a listing into lines and turns each line starting with '-' or 'd' into a TFtpFile tagged
 * with the current section header, handing it to a sink. The consuming variants take the text
 * over. For texts of 16 MiB or more, they return the pages already parsed to the system about
 * every 8 MiB while parsing goes on.
 */
#include "ftp/listing_parser.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ftp/ftp_file.h"

namespace quillmar {
namespace {

bool IsBlankOrControl(char c) {
  // The cast keeps bytes from 0x80 up, such as UTF-8 bytes of a name, from counting as control
  // characters.
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && IsBlankOrControl(line.front()))
    line.remove_prefix(1);
  while (!line.empty() && IsBlankOrControl(line.back()))
    line.remove_suffix(1);
  return line;
}

// "./img//sub:" -> "img/sub". One left-to-right pass, so "///" becomes "//".
std::string SectionHeader(std::string_view line) {
  std::string header;
  header.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    header += line[i];
    if (line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/')
      ++i;
  }
  if (header.starts_with("./"))
    header.erase(0, 2);
  if (header.ends_with(':'))
    header.pop_back();
  return header;
}

// Gives the whole pages inside [begin, begin + count) back to the system. Their bytes read as
// zeros afterwards; only memory that is never read again may be passed.
void ReleasePages(const char* begin, std::size_t count) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Start rounds up and end rounds down, so a page only partly inside the range is kept, and a
  // range within one page releases nothing.
  const auto start = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(begin) + count) / page * page;
  if (end > start)
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

// Calls `consumed`(offset) now and then with the offset below which `text` is not read again.
void ParseLines(std::string_view text, const TListingSink& sink, TDateTime now, bool recursive,
                const std::function<void(std::size_t)>& consumed) {
  constexpr std::size_t kReleaseStep = std::size_t{8} << 20;
  std::string header;
  std::size_t pos = 0;
  std::size_t released = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view line = TrimLine(text.substr(pos, end - pos));
    pos = end;
    if (pos < text.size())
      pos += text.compare(pos, 2, "\r\n") == 0 ? 2 : 1;

    if (line.empty())
      continue;
    if (line.front() == '-' || line.front() == 'd') {
      auto entry = std::make_unique<TFtpFile>(line, header, now);
      // Entries whose name comes out empty are dropped.
      if (!entry->Name.empty())
        sink(std::move(entry));
    } else if (recursive && line.front() != 'l' && line.find('/') != std::string_view::npos) {
      header = SectionHeader(line);
    }
    // pos already lies past the line just handled, so every byte below it has been read for the
    // last time.
    if (consumed && pos - released >= kReleaseStep) {
      consumed(pos);
      released = pos;
    }
  }
}

}  // namespace

void ParseListingText(std::string_view text, TLinkList& list, TDateTime now, bool recursive) {
  list.Clear();
  ParseLines(text, [&list](std::unique_ptr<TFtpFile> entry) { list.Append(std::move(entry)); }, now,
             recursive, {});
}

void ConsumeListingText(std::string& text, TLinkList& list, TDateTime now, bool recursive) {
  list.Clear();
  ConsumeListingText(
      text, [&list](std::unique_ptr<TFtpFile> entry) { list.Append(std::move(entry)); }, now,
      recursive);
}

void ConsumeListingText(std::string& text, const TListingSink& sink, TDateTime now,
                        bool recursive) {
  constexpr std::size_t kWorthReleasing = std::size_t{16} << 20;
  // The text is moved out first so that the caller's string is empty even when a parse error
  // throws; clear() is needed because a moved-from string has no set contents.
  std::string taken = std::move(text);
  text.clear();
  std::size_t released = 0;
  auto release = [&](std::size_t offset) {
    ReleasePages(taken.data() + released, offset - released);
    released = offset;
  };
  if (taken.size() >= kWorthReleasing)
    ParseLines(taken, sink, now, recursive, release);
  else
    ParseLines(taken, sink, now, recursive, {});
}

}  // namespace quillmar
