#pragma once
// A modal error message of its own, with no window of the program behind it.

#include <string_view>

namespace zarvek {

// Shows the message with an OK button and the error icon and waits until it is closed. False when no
// display can be reached; nothing is shown then.
bool showErrorMessage(std::string_view caption, std::string_view text);

}  // namespace zarvek
