#include "app/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "app/names.h"
#include "shell/message_box.h"

namespace zarvek {

void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    (void)showErrorMessage(kLauncherTitle, message);  // the text is on stderr already; the process ends
    std::exit(1);
}

}  // namespace zarvek
