// zarvek-publish sign: wraps a JSON document into a signed file of the given kind.

#include <cstdio>

#include <fmt/format.h>

#include "base/file.h"
#include "base/json.h"
#include "base/path_text.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "publish_commands_content.h"

namespace zarvek::publish {

namespace {

// The option strings as typed. They stay empty until parsing fills them, and sign works only from
// this struct.
struct SignOptions {
    std::string key;
    std::string kind;
    std::string in;
    std::string out;
};

// CLI11 takes the kind as free text, so this is where an unknown one is refused. checkDocument
// relies on it: whatever is not a manifest is treated there as a launcher document.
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
    // Decoding and Validate fail with different messages, so an unreadable manifest can be told
    // from one that reads but breaks the rules.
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
    // For the launcher kind only the JSON syntax is checked; the parsed value is dropped.
    if (auto parsed = json::parse(document); !parsed) {
        return fail(Error::wrapf(parsed.error(), "документ не является JSON: {}"));
    }
    return {};
}

Status sign(const SignOptions& options) {
    const std::string& kind = options.kind;
    const std::string& in = options.in;
    const std::string& out = options.out;
    ZTRY(checkKind(kind));
    PrivateKey key = ZTRY(LoadPrivateKey(pathFromUtf8(options.key)));
    // One byte over the limit is let through, so a document of kMaxSignedDocument + 1 bytes
    // reaches checkDocument and gets its message about size.
    auto document = readFile(pathFromUtf8(in), kMaxSignedDocument + 1);
    if (!document) {
        return fail(Error::wrapf(document.error(), "не удалось прочитать {}: {}", in));
    }
    ZTRY(checkDocument(kind, *document));
    std::string signedFile = ZTRY(Sign(key, kind, *document));
    // The file must open with the key's own public half exactly as the launcher will open it.
    auto reopened = OpenDocument(kind, signedFile, key.publicKey());
    // Opening alone is not enough: the text that comes back must equal the input byte for byte.
    if (!reopened || *reopened != *document) {
        return fail("подписанный файл не прошёл собственную проверку");
    }
    // Writing comes last, so a failure in any step above leaves an existing output file as it was.
    ZTRY(writeFileAtomic(pathFromUtf8(out), signedFile));
    fmt::print(stderr, "{}: подписан ({}, {} байт)\n", out, kind, signedFile.size());
    return {};
}

}  // namespace

CommandRun defineSign(CLI::App& command) {
    auto options = std::make_shared<SignOptions>();
    command.add_option("--key", options->key, "закрытый ключ проекта (PEM)")
        ->type_name("KEYFILE")
        ->required();
    command.add_option("--kind", options->kind, "вид файла: manifest или launcher")
        ->type_name("KIND")
        ->required();
    command.add_option("--in", options->in, "документ JSON")->type_name("DOC")->required();
    command.add_option("--out", options->out, "подписанный файл")->type_name("FILE")->required();
    // The options are bound by reference and filled after this function returns; the shared
    // pointer in the lambda keeps them alive until sign runs.
    return [options] { return sign(*options); };
}

int runSign(std::span<const std::string> args) {
    return runCommand(kSignCommand, args);
}

}  // namespace zarvek::publish
