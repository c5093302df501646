// Signed files. The first byte picks what the rest is: a file as received (envelope, signature and
// kind checks), a payload that this target signs itself (so that the gzip reader is reached), or a
// document that it compresses and signs (which must then open to exactly that document).

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/crypto.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "support/base64_reference.h"

namespace {

struct Doc {
    std::string name;
    std::int64_t n = 0;
};
template <class V>
void jsonFields(V& v, Doc& d) {
    v("name", d.name);
    v("n", d.n);
}

const zarvek::PrivateKey& key() {
    static const zarvek::PrivateKey k = std::move(zarvek::GeneratePrivateKey().value());
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    using namespace zarvek;
    static const PublicKey publicKey = key().publicKey();
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            auto fast = base64Decode(input);
            auto reference = testing::referenceBase64Decode(input);
            if (fast.has_value() != reference.has_value() || (fast && *fast != *reference)) {
                std::abort();
            }
            // Only a crash or a hang is a finding here; whether the input opens is beside the point.
            (void)Open<Manifest>("manifest", input, publicKey);
            (void)Open<Doc>("launcher", input, publicKey);
            break;
        }
        case 1: {
            std::string file = SignPayload(key(), "manifest", input).value();
            auto opened = OpenDocument("manifest", file, publicKey);
            // Whatever the payload holds, a payload signed with the right key passes the signature check.
            if (!opened && opened.error().is(errBadSignature)) {
                std::abort();
            }
            if (auto m = Open<Manifest>("manifest", file, publicKey)) {
                // Validating what opened is exercised for crashes alone; its verdict is not checked.
                (void)m->Validate();
            }
            break;
        }
        default: {
            std::string file = Sign(key(), "launcher", input).value();
            auto opened = OpenDocument("launcher", file, publicKey);
            if (!opened || *opened != input) {
                std::abort();
            }
            break;
        }
    }
    return 0;
}
