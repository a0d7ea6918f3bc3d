#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "container/link_list.h"
#include "util/date_time.h"

namespace quillmar {

class TFtpFile;

// Turns the raw text of a directory listing into TFtpFile nodes: clears `list`, then appends one
// node per entry line in listing order, tracking section headers of recursive listings. `now`
// decides the year of entries listed with a time of day.
// A listing of one directory (`recursive` false) has no section headers: a line with a slash
// there is another format's line or a link target. A symbolic link's line ("l...") is never a
// header, since its target often holds a slash.
// Throws EConvertError for an impossible date or time; `list` keeps the entries read so far.
void ParseListingText(std::string_view text, TLinkList& list, TDateTime now = Now(),
                      bool recursive = true);
// The same for a text that is not needed afterwards: the memory of the lines already parsed goes
// back to the system while the parse goes on, so that a listing of hundreds of megabytes and its
// entries are not held in full at the same time. `text` is empty afterwards, also on an error.
void ConsumeListingText(std::string& text, TLinkList& list, TDateTime now = Now(),
                        bool recursive = true);
// The same, handing each entry to `sink` as it is read instead of collecting them in a list.
using TListingSink = std::function<void(std::unique_ptr<TFtpFile> Entry)>;
void ConsumeListingText(std::string& text, const TListingSink& sink, TDateTime now = Now(),
                        bool recursive = true);

}  // namespace quillmar
