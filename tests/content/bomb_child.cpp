// Opens a signed file in a process of its own, so that the growth of its resident memory belongs to that
// one opening. Started with the file's path and the public key's text:
// - by the decompression-bomb test: it prints the growth of the peak in KiB and ends with 0 when the file
//   was refused as too large, 3 when it was not;
// - with a third argument "manifest", by the manifest memory tests: it reads the file, hands it over to
//   Open, and prints in KiB the growth of the peak, of the memory still resident afterwards (the file
//   list), and of the peak once the manifest has been validated too; it ends with 0 when the manifest
//   opened and validated, 3 when it did not.
// Wrong arguments end it with 2.

#include <cstdio>

#include "base/path_text.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "platform/program.h"
#include "support/memory.h"
#include "support/temp_dir.h"

namespace {

int openManifest(const std::string& file, const zarvek::PublicKey& key) {
    const std::int64_t before = zarvek::testing::residentKiB();
    std::string text = zarvek::testing::readAll(zarvek::pathFromUtf8(file));
    auto opened = zarvek::Open<zarvek::Manifest>("manifest", std::move(text), key);
    const std::int64_t openPeak = zarvek::testing::peakResidentKiB() - before;
    const std::int64_t list = zarvek::testing::residentKiB() - before;
    const bool valid = opened && opened->Validate();
    std::printf("%lld %lld %lld\n", static_cast<long long>(openPeak), static_cast<long long>(list),
                static_cast<long long>(zarvek::testing::peakResidentKiB() - before));
    return valid ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = zarvek::programArguments(argc, argv);
    if (args.size() < 2 || args.size() > 3) {
        return 2;
    }
    auto key = zarvek::ParsePublicKey(args[1]);
    if (!key) {
        return 2;
    }
    if (args.size() == 3) {
        return args[2] == "manifest" ? openManifest(args[0], *key) : 2;
    }
    const std::string bomb = zarvek::testing::readAll(zarvek::pathFromUtf8(args[0]));
    if (bomb.empty()) {
        return 2;
    }
    const std::int64_t before = zarvek::testing::residentKiB();
    auto opened = zarvek::OpenDocument("launcher", bomb, *key);
    std::printf("%lld\n", static_cast<long long>(zarvek::testing::peakResidentKiB() - before));
    return !opened && opened.error().text() == "подписанный файл слишком большой" ? 0 : 3;
}
