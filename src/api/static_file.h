#pragma once
// A file answered as a web server answers it: its type from its extension, validators, and the answers
// to conditional and range requests.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/http_message.h"

namespace zarvek {

// Ranges larger than this are answered in part; a client asks again for the rest.
inline constexpr std::int64_t kRangeReplyLimit = 16 * 1024 * 1024;

Response serveFile(const Request& request, const std::filesystem::path& file,
                   const std::vector<std::pair<std::string, std::string>>& headers);

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::int64_t unixSeconds);

}  // namespace zarvek
