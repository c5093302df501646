// zarvek-publish verify: opens a signed file the way the launcher does and prints its document.

#include <cstdio>

#include <fmt/format.h>

#include "base/file.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "content_args.h"
#include "publish_commands_content.h"

namespace zarvek::publish {

namespace {

constexpr std::string_view kCommand = "verify";
constexpr std::string_view kUsage = "verify --pubkey KEY --kind manifest|launcher FILE";
// Signed files are fetched with at most 64 MiB; a larger one would never reach the launcher.
constexpr std::size_t kMaxSignedFile = 64u << 20;

// KEY is the 44-character text itself, or a file holding it (or a PEM key).
Result<PublicKey> publicKeyFrom(const std::string& key) {
    if (auto parsed = ParsePublicKey(key)) {
        return parsed;
    }
    return LoadPublicKey(key);
}

Result<std::string> verify(const ContentArgs& args) {
    std::string keyArg = ZTRY(args.need("pubkey"));
    std::string kind = ZTRY(args.need("kind"));
    const std::string& file = args.positional().front();
    PublicKey key = ZTRY(publicKeyFrom(keyArg));
    auto data = readFile(file, kMaxSignedFile);
    if (!data) {
        return fail(Error::wrapf(data.error(), "не удалось прочитать {}: {}", file));
    }
    std::string document = ZTRY(OpenDocument(kind, *data, key));
    if (kind == kKindManifest) {
        Manifest m;
        if (auto decoded = DecodeManifest(document, m); !decoded) {
            return fail(Error::wrapf(decoded.error(), "манифест отклонён: {}"));
        }
        if (auto valid = m.Validate(); !valid) {
            return fail(Error::wrapf(valid.error(), "манифест отклонён: {}"));
        }
    }
    return document;
}

}  // namespace

int runVerify(std::span<const std::string> words) {
    auto args = ContentArgs::parse(words, kCommand, {"pubkey", "kind"}, {}, 1);
    if (!args) {
        return reportUsage(kCommand, kUsage, args.error());
    }
    for (const char* required : {"pubkey", "kind"}) {
        if (auto missing = args->need(required); !missing) {
            return reportUsage(kCommand, kUsage, missing.error());
        }
    }
    if (args->positional().empty()) {
        return reportUsage(kCommand, kUsage, Error("не указан файл"));
    }
    auto document = verify(*args);
    if (!document) {
        return reportFailure(kCommand, document.error());
    }
    std::fwrite(document->data(), 1, document->size(), stdout);
    if (!document->ends_with('\n')) {
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    fmt::print(stderr, "{}: подпись верна\n", args->positional().front());
    return 0;
}

}  // namespace zarvek::publish
