#pragma once
// Standard base64 decoding for large texts (signed files carry tens of megabytes of it). It accepts
// exactly what base64Decode of the base layer accepts: the standard alphabet, "=" padding required, no
// white space, unused bits zero.

#include <optional>
#include <string>
#include <string_view>

namespace zarvek {

std::optional<std::string> decodeBase64Strict(std::string_view text);

}  // namespace zarvek
