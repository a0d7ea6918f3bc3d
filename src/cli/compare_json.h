#pragma once

#include <string>
#include <string_view>

#include "sync/file_node.h"

namespace quillmar {

// A JSON string literal of `text`. Quotes, backslashes and control characters are escaped; a
// byte that is not part of valid UTF-8 (a Latin-1 listing) becomes U+FFFD, so the line stays
// valid JSON.
std::string JsonString(std::string_view text);

// One entry of `compare --json`, an object on one line without its line end:
// {"path":"a/b.txt","action":"Pumpen","localSize":12,"localDate":"2024-03-09 10:15:40",
//  "remoteSize":null,"remoteDate":null,"hasTime":true}
// A side that does not exist has null for its size and date; dates are local time. A path that
// is not valid UTF-8 also gets "pathBytes", the hexadecimal of its bytes, right after "path",
// since its readable form can equal that of another name.
std::string CompareJsonLine(const TFileNode& node);

}  // namespace quillmar
