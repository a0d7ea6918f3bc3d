#pragma once

#include <string_view>

#include "container/link_list.h"

namespace quillmar {

class TFtpFile;

// Turns an MLSD listing (RFC 3659: "fact=value;...;" SP name, one entry a line) into TFtpFile
// nodes: clears `list`, then appends the files and directories in listing order. Fact names and
// the values of "type" are read without regard to letter case; unknown facts are passed over.
// The entries "cdir" and "pdir", other types (links) and lines without a type or a name are left
// out. "modify" is UTC to the second: it becomes a local time by the rules of its own date,
// with HasTime and ExactTime set; a missing or broken one leaves the date 0. "UNIX.mode" (octal)
// gives Mode. The name is taken
// byte for byte after the first blank, blanks and semicolons included; Dir stays empty.
void ParseMlsdText(std::string_view text, TLinkList& list);

// One line; false when it gives no file or directory. `file` is filled only where true. With
// `utc`, "modify" stays UTC instead of becoming a local time.
bool ParseMlsdLine(std::string_view line, TFtpFile& file, bool utc = false);

}  // namespace quillmar
