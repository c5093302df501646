// zarvek-publish sign: wraps a JSON document into a signed file of the given kind.

#include <cstdio>

#include <fmt/format.h>

#include "base/file.h"
#include "base/json.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "content_args.h"
#include "publish_commands_content.h"

namespace zarvek::publish {

namespace {

constexpr std::string_view kCommand = "sign";
constexpr std::string_view kUsage = "sign --key KEYFILE --kind manifest|launcher --in DOC --out FILE";

Status checkKind(std::string_view kind) {
    if (kind != kKindManifest && kind != kKindLauncher) {
        return fail(
            fmt::format("вид файла должен быть {} или {}, а не {}", kKindManifest, kKindLauncher, kind));
    }
    return {};
}

// A document the launcher would reject is not worth publishing: check it the way the launcher reads it.
Status checkDocument(std::string_view kind, std::string_view document) {
    if (document.size() > kMaxSignedDocument) {
        return fail("документ больше 96 МиБ: лаунчер его не примет");
    }
    if (kind == kKindManifest) {
        Manifest m;
        if (auto decoded = DecodeManifest(document, m); !decoded) {
            return fail(Error::wrapf(decoded.error(), "манифест не читается: {}"));
        }
        if (auto valid = m.Validate(); !valid) {
            return fail(Error::wrapf(valid.error(), "манифест отклонён: {}"));
        }
        return {};
    }
    if (auto parsed = json::parse(document); !parsed) {
        return fail(Error::wrapf(parsed.error(), "документ не является JSON: {}"));
    }
    return {};
}

Status sign(const ContentArgs& args) {
    std::string keyFile = ZTRY(args.need("key"));
    std::string kind = ZTRY(args.need("kind"));
    std::string in = ZTRY(args.need("in"));
    std::string out = ZTRY(args.need("out"));
    ZTRY(checkKind(kind));
    PrivateKey key = ZTRY(LoadPrivateKey(keyFile));
    auto document = readFile(in, kMaxSignedDocument + 1);
    if (!document) {
        return fail(Error::wrapf(document.error(), "не удалось прочитать {}: {}", in));
    }
    ZTRY(checkDocument(kind, *document));
    std::string signedFile = ZTRY(Sign(key, kind, *document));
    // The file must open with the key's own public half exactly as the launcher will open it.
    auto reopened = OpenDocument(kind, signedFile, key.publicKey());
    if (!reopened || *reopened != *document) {
        return fail("подписанный файл не прошёл собственную проверку");
    }
    ZTRY(writeFileAtomic(out, signedFile));
    fmt::print(stderr, "{}: подписан ({}, {} байт)\n", out, kind, signedFile.size());
    return {};
}

}  // namespace

int runSign(std::span<const std::string> words) {
    auto args = ContentArgs::parse(words, kCommand, {"key", "kind", "in", "out"}, {}, 0);
    if (!args) {
        return reportUsage(kCommand, kUsage, args.error());
    }
    for (const char* required : {"key", "kind", "in", "out"}) {
        if (auto missing = args->need(required); !missing) {
            return reportUsage(kCommand, kUsage, missing.error());
        }
    }
    if (auto r = sign(*args); !r) {
        return reportFailure(kCommand, r.error());
    }
    return 0;
}

}  // namespace zarvek::publish
