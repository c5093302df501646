#include "app/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace zarvek {

void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::exit(1);
}

}  // namespace zarvek
