// zarvek-publish verify: opens a signed file the way the launcher does and prints its document.

#include <cstdio>

#include <fmt/format.h>

#include "base/file.h"
#include "base/path_text.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "publish_commands_content.h"

namespace zarvek::publish {

namespace {

struct VerifyOptions {
    std::string pubkey;
    std::string kind;
    std::string file;
};
// Signed files are fetched with at most 64 MiB; a larger one would never reach the launcher.
constexpr std::size_t kMaxSignedFile = 64u << 20;

// KEY is the 44-character text itself, or a file holding it (or a PEM key).
Result<PublicKey> publicKeyFrom(const std::string& key) {
    if (auto parsed = ParsePublicKey(key)) {
        return parsed;
    }
    return LoadPublicKey(pathFromUtf8(key));
}

Result<std::string> verify(const VerifyOptions& options) {
    const std::string& kind = options.kind;
    const std::string& file = options.file;
    PublicKey key = ZTRY(publicKeyFrom(options.pubkey));
    auto data = readFile(pathFromUtf8(file), kMaxSignedFile);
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

Status verifyAndPrint(const VerifyOptions& options) {
    std::string document = ZTRY(verify(options));
    std::fwrite(document.data(), 1, document.size(), stdout);
    if (!document.ends_with('\n')) {
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    fmt::print(stderr, "{}: подпись верна\n", options.file);
    return {};
}

}  // namespace

CommandRun defineVerify(CLI::App& command) {
    auto options = std::make_shared<VerifyOptions>();
    command
        .add_option("--pubkey", options->pubkey, "открытый ключ: 44 символа base64 или файл с ним (или PEM)")
        ->type_name("KEY")
        ->required();
    command.add_option("--kind", options->kind, "вид файла: manifest или launcher")
        ->type_name("KIND")
        ->required();
    command.add_option("file", options->file, "подписанный файл")->type_name("FILE")->required();
    return [options] { return verifyAndPrint(*options); };
}

int runVerify(std::span<const std::string> args) {
    return runCommand(kVerifyCommand, args);
}

}  // namespace zarvek::publish
