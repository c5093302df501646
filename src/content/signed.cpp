#include "content/signed.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/path_text.h"
#include "base/text.h"
#include "content/config.h"
#include "content/manifest.h"
#include "content/manifest_reader.h"

namespace zarvek {

const FixedError errBadSignature("подпись файла не прошла проверку");

namespace {

constexpr std::string_view kSignedPrefix = "zarvek-signed-v1\n";
constexpr std::size_t kSignatureSize = 64;
constexpr std::size_t kPublicKeySize = 32;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// OpenSSL keeps failures in a per-thread queue; a caller that got our error value has no use for them.
struct ClearOpenSslErrors {
    ~ClearOpenSslErrors() { ERR_clear_error(); }
};

bool verifyEd25519(std::span<const std::uint8_t> publicKey, std::string_view signature,
                   std::string_view message) {
    ClearOpenSslErrors clear;
    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

Error damaged() {
    return Error("подписанный файл повреждён");
}

// The size the last gzip member declares (modulo 2^32): only a hint for the first allocation.
std::size_t declaredSize(std::string_view gz) {
    if (gz.size() < 18) {
        return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(gz.data() + gz.size() - 4);
    return static_cast<std::size_t>(p[0]) | (static_cast<std::size_t>(p[1]) << 8) |
           (static_cast<std::size_t>(p[2]) << 16) | (static_cast<std::size_t>(p[3]) << 24);
}

// A verified payload in pieces, so that decompression can let go of each piece once it has read it: a
// large manifest's file list then grows into the memory its compressed form leaves.
struct Payload {
    std::vector<std::string> pieces;
    std::size_t size = 0;
    std::size_t declared = 0;  // declaredSize of the whole stream
};

// Base64 characters per piece: a multiple of four, 768 KiB decoded.
constexpr std::size_t kPieceChars = std::size_t(1) << 20;

// Decompresses a gzip stream (one member or several in a row) into at most limit bytes, handed out in
// pieces of at most kPieceBytes so that the document need not be held whole; more is refused as soon as
// the output passes the limit, without reading on. The payload's pieces are released as they are read.
Status gunzipBoundedTo(Payload& gz, std::size_t limit, const DocumentSink& sink) {
    constexpr std::size_t kPieceBytes = 256 * 1024;
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        return fail(damaged());
    }
    struct End {
        z_stream* zs;
        ~End() { inflateEnd(zs); }
    } end{&zs};
    std::unique_ptr<char[]> piece(new char[kPieceBytes]);
    std::size_t produced = 0;
    std::size_t next = 0;  // the payload piece being read
    std::size_t at = 0;    // how much of it has been read
    // Moves past read pieces, releasing them; true when nothing of the payload is left.
    auto drained = [&] {
        while (next < gz.pieces.size() && at == gz.pieces[next].size()) {
            std::string().swap(gz.pieces[next]);
            ++next;
            at = 0;
        }
        return next == gz.pieces.size();
    };
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(piece.get());
        zs.avail_out = static_cast<uInt>(kPieceBytes);
        bool finished = false;
        int ret = Z_OK;
        while (zs.avail_out > 0) {
            std::string_view input;
            if (!drained()) {
                input = std::string_view(gz.pieces[next]).substr(at);
            }
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
            zs.avail_in = static_cast<uInt>(input.size());
            ret = inflate(&zs, Z_NO_FLUSH);
            at += input.size() - zs.avail_in;
            if (ret == Z_STREAM_END) {
                if (drained()) {
                    finished = true;
                    break;
                }
                // Another member follows.
                if (inflateReset(&zs) != Z_OK) {
                    ret = Z_DATA_ERROR;
                    break;
                }
                ret = Z_OK;
                continue;
            }
            if (ret != Z_OK) {
                break;
            }
        }
        std::size_t filled = kPieceBytes - zs.avail_out;
        produced += filled;
        if (produced > limit) {
            return fail("подписанный файл слишком большой");
        }
        if (ret != Z_OK && ret != Z_STREAM_END && !(ret == Z_BUF_ERROR && zs.avail_out == 0)) {
            // Damaged data, a checksum or length mismatch, or a stream cut short.
            return fail(damaged());
        }
        if (filled > 0) {
            ZTRY(sink(std::string_view(piece.get(), filled)));
        }
        if (finished) {
            return {};
        }
    }
}

// The same, into one string.
Result<std::string> gunzipBounded(Payload& gz, std::size_t limit) {
    // One byte beyond the declared size, so that an honest stream needs no second allocation. Deflate
    // expands at most about 1032 times, which bounds what a wrong size field can make us reserve.
    const std::size_t possible = gz.size * 1032 + 64 * 1024;
    std::string out;
    out.reserve(std::min({limit + 1, possible, std::max<std::size_t>(gz.declared + 1, 64 * 1024)}));
    ZTRY(gunzipBoundedTo(gz, limit, [&](std::string_view piece) -> Status {
        out.append(piece);
        return {};
    }));
    return out;
}

}  // namespace

Result<PublicKey> ParsePublicKey(std::string_view textForm) {
    auto decoded = base64Decode(text::trim(textForm));
    if (!decoded || decoded->size() != kPublicKeySize) {
        return fail("открытый ключ повреждён");
    }
    return PublicKey(decoded->begin(), decoded->end());
}

std::string EncodePublicKey(std::span<const std::uint8_t> key) {
    return base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::string SignedText(std::string_view kind, std::string_view payload) {
    std::string message;
    message.reserve(kSignedPrefix.size() + kind.size() + 1 + payload.size());
    message += kSignedPrefix;
    message += kind;
    message += '\n';
    message += payload;
    return message;
}

namespace {

// The envelope's payload as the parsed document holds it: read in place, since it is most of the file.
struct PayloadText {
    std::string_view text;
};

Status decodeValue(json::Decoder&, const json::Value& v, PayloadText& out) {
    if (!v.is_string()) {
        return fail(json::typeError("строка", v));
    }
    out.text = std::string_view(v.get_string().data(), v.get_string().size());
    return {};
}

// The envelope as Open reads it.
using envelopeRead = basicEnvelope<PayloadText>;

// The checked, still compressed payload of a signed file of the expected kind. `text`, when given, is the
// caller's file handed over with data viewing it; it is released once the payload has been decoded.
Result<Payload> verifiedPayload(std::string_view kind, std::string_view data,
                                std::span<const std::uint8_t> publicKey, std::string* text = nullptr) {
    data = trimEnds(data);
    if (data.size() >= 3 && data.starts_with("\xEF\xBB\xBF")) {
        data.remove_prefix(3);
    }
    if (LooksLikeHTML(data)) {
        return fail(errWebPage);
    }
    Payload payload;
    std::optional<std::string> signature;
    {
        auto parsed = json::parse(data);
        envelopeRead env;
        Status decoded = parsed ? json::decodeParsed(*parsed, env) : Status(fail(parsed.error()));
        if (!decoded) {
            return fail(Error::wrapf(decoded.error(), "файл не является подписанным файлом ZARVEK: {}"));
        }
        if (env.Format != kSignedFormat || env.Kind != kind) {
            return fail("файл не является подписанным файлом ZARVEK нужного вида");
        }
        // In pieces of whole quads; only the last may end in padding, as in the text decoded whole.
        std::string_view rest = env.Payload.text;
        if (rest.size() % 4 != 0) {
            return fail(damaged());
        }
        do {
            std::string_view chars = rest.substr(0, kPieceChars);
            rest.remove_prefix(chars.size());
            std::optional<std::string> bytes = base64Decode(chars);
            if (!bytes || (!rest.empty() && chars.ends_with('='))) {
                return fail(damaged());
            }
            payload.size += bytes->size();
            payload.pieces.push_back(std::move(*bytes));
        } while (!rest.empty());
        signature = base64Decode(env.Sig);
    }
    if (text != nullptr) {
        std::string().swap(*text);
    }
    if (!signature || signature->size() != kSignatureSize || publicKey.size() != kPublicKeySize) {
        return fail(errBadSignature);
    }
    // Ed25519 signs the message whole: the signed text is put together once, for the check alone.
    std::string message;
    message.reserve(kSignedPrefix.size() + kind.size() + 1 + payload.size);
    message += kSignedPrefix;
    message += kind;
    message += '\n';
    for (const std::string& piece : payload.pieces) {
        message += piece;
    }
    payload.declared = declaredSize(std::string_view(message).substr(message.size() - payload.size));
    if (!verifyEd25519(publicKey, *signature, message)) {
        return fail(errBadSignature);
    }
    return payload;
}

Result<Manifest> openManifest(std::string_view kind, std::string_view data,
                              std::span<const std::uint8_t> publicKey, std::string* text) {
    Payload payload = ZTRY(verifiedPayload(kind, data, publicKey, text));
    // The document goes into the reader as it is decompressed, never whole in memory.
    Manifest out;
    ManifestReader reader(out, payload.declared / kShortestFileEntry);
    ZTRY(gunzipBoundedTo(payload, kMaxSignedDocument,
                         [&](std::string_view piece) { return reader.write(piece); }));
    ZTRY(reader.finish());
    return out;
}

}  // namespace

Result<std::string> OpenDocument(std::string_view kind, std::string_view data,
                                 std::span<const std::uint8_t> publicKey) {
    Payload payload = ZTRY(verifiedPayload(kind, data, publicKey));
    // Only a genuine payload gets this far.
    return gunzipBounded(payload, kMaxSignedDocument);
}

Status OpenDocumentTo(std::string_view kind, std::string_view data, std::span<const std::uint8_t> publicKey,
                      const DocumentSink& sink) {
    Payload payload = ZTRY(verifiedPayload(kind, data, publicKey));
    return gunzipBoundedTo(payload, kMaxSignedDocument, sink);
}

template <>
Result<Manifest> Open<Manifest>(std::string_view kind, std::string_view data,
                                std::span<const std::uint8_t> publicKey) {
    return openManifest(kind, data, publicKey, nullptr);
}

template <>
Result<Manifest> Open<Manifest>(std::string_view kind, std::string&& data,
                                std::span<const std::uint8_t> publicKey) {
    std::string text = std::move(data);
    return openManifest(kind, text, publicKey, &text);
}

// ---- signing ----------------------------------------------------------------------------------------

struct PrivateKey::Impl {
    PkeyPtr key;
};

PrivateKey::PrivateKey() = default;
PrivateKey::~PrivateKey() = default;
PrivateKey::PrivateKey(PrivateKey&&) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&&) noexcept = default;
PrivateKey::PrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PublicKey PrivateKey::publicKey() const {
    ClearOpenSslErrors clear;
    PublicKey out(kPublicKeySize);
    std::size_t len = out.size();
    if (!impl_ || EVP_PKEY_get_raw_public_key(impl_->key.get(), out.data(), &len) != 1 ||
        len != kPublicKeySize) {
        return {};
    }
    return out;
}

Result<std::string> PrivateKey::pem() const {
    ClearOpenSslErrors clear;
    if (!impl_) {
        return fail("ключ не задан");
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), impl_->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return fail("не удалось записать ключ");
    }
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

Result<std::string> PrivateKey::sign(std::string_view message) const {
    ClearOpenSslErrors clear;
    if (!impl_) {
        return fail("ключ не задан");
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    std::string signature(kSignatureSize, '\0');
    std::size_t len = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        len != kSignatureSize) {
        return fail("не удалось подписать файл");
    }
    return signature;
}

Result<PrivateKey> GeneratePrivateKey() {
    ClearOpenSslErrors clear;
    EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (raw == nullptr) {
        return fail("не удалось создать ключ");
    }
    auto impl = std::make_unique<PrivateKey::Impl>();
    impl->key.reset(raw);
    return PrivateKey(std::move(impl));
}

namespace {
// Refuses to ask for a pass phrase: the release tool runs unattended and keys are stored unencrypted.
int noPassphrase(char*, int, int, void*) {
    return -1;
}
}  // namespace

Result<PrivateKey> ParsePrivateKey(std::string_view pem) {
    ClearOpenSslErrors clear;
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return fail("закрытый ключ повреждён");
    }
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
    if (!key) {
        return fail("закрытый ключ повреждён или зашифрован");
    }
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        return fail("закрытый ключ не является ключом Ed25519");
    }
    auto impl = std::make_unique<PrivateKey::Impl>();
    impl->key = std::move(key);
    return PrivateKey(std::move(impl));
}

Result<PrivateKey> LoadPrivateKey(const std::filesystem::path& file) {
    auto pem = readFile(file, 1 << 20);
    if (!pem) {
        return fail(Error::wrapf(pem.error(), "не удалось прочитать ключ {}: {}", pathToUtf8(file)));
    }
    auto key = ParsePrivateKey(*pem);
    if (!key) {
        return fail(Error::wrapf(key.error(), "{}: {}", pathToUtf8(file)));
    }
    return key;
}

Result<PublicKey> LoadPublicKey(const std::filesystem::path& file) {
    auto content = readFile(file, 1 << 20);
    if (!content) {
        return fail(Error::wrapf(content.error(), "не удалось прочитать ключ {}: {}", pathToUtf8(file)));
    }
    if (auto key = ParsePublicKey(*content)) {
        return key;
    }
    if (content->find("PRIVATE KEY-----") != std::string::npos) {
        PrivateKey key = ZTRY(ParsePrivateKey(*content));
        return key.publicKey();
    }
    ClearOpenSslErrors clear;
    BioPtr bio(BIO_new_mem_buf(content->data(), static_cast<int>(content->size())));
    PkeyPtr key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        return fail(fmt::format("{}: открытый ключ повреждён", pathToUtf8(file)));
    }
    PublicKey out(kPublicKeySize);
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != kPublicKeySize) {
        return fail(fmt::format("{}: открытый ключ повреждён", pathToUtf8(file)));
    }
    return out;
}

Result<std::string> GzipCompress(std::string_view data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        return fail("не удалось сжать файл");
    }
    struct End {
        z_stream* zs;
        ~End() { deflateEnd(zs); }
    } end{&zs};
    std::string out;
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    while (true) {
        std::size_t chunk = std::min<std::size_t>(data.size() - consumed, 1u << 30);
        bool last = consumed + chunk == data.size();
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
        zs.avail_in = static_cast<uInt>(chunk);
        if (out.size() - produced < 1024) {
            out.resize(out.size() * 2);
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
        std::size_t before = zs.avail_out;
        int ret = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        consumed += chunk - zs.avail_in;
        produced += before - zs.avail_out;
        if (ret == Z_STREAM_END) {
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            return fail("не удалось сжать файл");
        }
    }
    out.resize(produced);
    return out;
}

Result<std::string> SignPayload(const PrivateKey& key, std::string_view kind, std::string_view payload) {
    std::string signature = ZTRY(key.sign(SignedText(kind, payload)));
    envelope env{std::string(kSignedFormat), std::string(kind), base64Encode(payload),
                 base64Encode(signature)};
    std::string out = json::encode(env);
    out += '\n';
    return out;
}

Result<std::string> Sign(const PrivateKey& key, std::string_view kind, std::string_view document) {
    std::string payload = ZTRY(GzipCompress(document));
    return SignPayload(key, kind, payload);
}

}  // namespace zarvek
