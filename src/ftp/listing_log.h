#pragma once

#include <string_view>

#include "log/logger.h"

namespace quillmar {

// Writes "<Heading>:" at llReceived and then the listing as it came, without a copy of the whole
// listing: the file shows the heading line, the listing's own lines and one line end after it.
// The listing goes out in pieces of about a mebibyte, cut at its line ends.
void LogListing(TLogger& Logger, std::string_view Heading, std::string_view Listing);

}  // namespace quillmar
