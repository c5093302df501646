// Opens a signed file in a process of its own, so that the growth of its resident memory belongs to that
// one opening: started by the decompression-bomb test with the file's path and the public key's text. It
// prints the growth of the peak in KiB and ends with 0 when the file was refused as too large, 3 when it
// was not, 2 when its arguments were wrong.

#include <cstdio>

#include "base/path_text.h"
#include "content/signed.h"
#include "platform/program.h"
#include "support/memory.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = zarvek::programArguments(argc, argv);
    if (args.size() != 2) {
        return 2;
    }
    const std::string bomb = zarvek::testing::readAll(zarvek::pathFromUtf8(args[0]));
    auto key = zarvek::ParsePublicKey(args[1]);
    if (bomb.empty() || !key) {
        return 2;
    }
    const std::int64_t before = zarvek::testing::residentKiB();
    auto opened = zarvek::OpenDocument("launcher", bomb, *key);
    std::printf("%lld\n", static_cast<long long>(zarvek::testing::peakResidentKiB() - before));
    return !opened && opened.error().text() == "подписанный файл слишком большой" ? 0 : 3;
}
