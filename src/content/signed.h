#pragma once
// Signed files: a small JSON envelope around a gzip-compressed JSON document and an Ed25519 signature
// over the kind and the compressed bytes. The launcher holds only the public key; the release tool signs
// with the private key. The signature is checked before anything is decompressed, and decompression is
// bounded, so a forged or hostile file costs no more than its own size.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zarvek {

struct Manifest;

// Every signature problem (malformed, wrong length, wrong key length, not valid) is this one value.
extern const FixedError errBadSignature;

inline constexpr std::string_view kSignedFormat = "signed-v1";
inline constexpr std::string_view kKindManifest = "manifest";
inline constexpr std::string_view kKindLauncher = "launcher";
// The largest decompressed document: 96 MiB.
inline constexpr std::size_t kMaxSignedDocument = 100663296;

// The envelope, one JSON object. `Text` holds the payload: a string of its own when the envelope is
// written, a view into the parsed document when it is read (the payload is most of the file).
template <class Text = std::string>
struct basicEnvelope {
    std::string Format;  // "zarvek"
    std::string Kind;    // "kind"
    Text Payload;        // "payload": base64 of the gzip stream
    std::string Sig;     // "sig": base64 of the 64-byte signature
};
using envelope = basicEnvelope<>;

template <class V, class Text>
void jsonFields(V& v, basicEnvelope<Text>& e) {
    v("zarvek", e.Format);
    v("kind", e.Kind);
    v("payload", e.Payload);
    v("sig", e.Sig);
}

// 32 bytes once parsed; Open refuses any other length with errBadSignature.
using PublicKey = std::vector<std::uint8_t>;

// The 44-character base64 form (white space around it allowed) in, the 32-byte key out.
Result<PublicKey> ParsePublicKey(std::string_view text);
// The 44-character base64 form of a key.
std::string EncodePublicKey(std::span<const std::uint8_t> key);

// The exact bytes the signature covers: "zarvek-signed-v1\n" kind "\n" payload.
std::string SignedText(std::string_view kind, std::string_view payload);

// Checks the file and returns its decompressed document, before any JSON decoding of the document.
Result<std::string> OpenDocument(std::string_view kind, std::string_view data,
                                 std::span<const std::uint8_t> publicKey);

// Receives the decompressed document piece by piece; an error stops the decompression and is returned.
using DocumentSink = std::function<Status(std::string_view piece)>;
// The same checks as OpenDocument, with the document handed out in pieces as it is decompressed.
Status OpenDocumentTo(std::string_view kind, std::string_view data, std::span<const std::uint8_t> publicKey,
                      const DocumentSink& sink);

// Checks the file of the expected kind and decodes its document. The decoder's error is returned as it is.
template <class T>
Result<T> Open(std::string_view kind, std::string_view data, std::span<const std::uint8_t> publicKey) {
    std::string document = ZTRY(OpenDocument(kind, data, publicKey));
    T out{};
    ZTRY(json::decode(document, out));
    return out;
}
// The same for a caller that has no further use for the file's text: it is let go of as soon as the
// payload is out of it, so a large manifest's text is never in memory beside its file list.
template <class T>
Result<T> Open(std::string_view kind, std::string&& data, std::span<const std::uint8_t> publicKey) {
    std::string text = std::move(data);
    return Open<T>(kind, std::string_view(text), publicKey);
}
// Manifests go through the reader made for large file lists, and the payload is let go of piece by piece
// as it is decompressed.
template <>
Result<Manifest> Open<Manifest>(std::string_view kind, std::string_view data,
                                std::span<const std::uint8_t> publicKey);
template <>
Result<Manifest> Open<Manifest>(std::string_view kind, std::string&& data,
                                std::span<const std::uint8_t> publicKey);

// ---- signing (the release tool and tests) -----------------------------------------------------------

// An Ed25519 private key.
class PrivateKey {
  public:
    PrivateKey();
    ~PrivateKey();
    PrivateKey(PrivateKey&&) noexcept;
    PrivateKey& operator=(PrivateKey&&) noexcept;
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;

    PublicKey publicKey() const;
    // Unencrypted PKCS#8 PEM ("-----BEGIN PRIVATE KEY-----"), the form keygen writes.
    Result<std::string> pem() const;
    // The 64-byte signature of message.
    Result<std::string> sign(std::string_view message) const;

    struct Impl;

  private:
    explicit PrivateKey(std::unique_ptr<Impl> impl);
    friend Result<PrivateKey> GeneratePrivateKey();
    friend Result<PrivateKey> ParsePrivateKey(std::string_view pem);
    std::unique_ptr<Impl> impl_;
};

Result<PrivateKey> GeneratePrivateKey();
// A PEM PKCS#8 Ed25519 private key; encrypted keys and other key types are refused.
Result<PrivateKey> ParsePrivateKey(std::string_view pem);
Result<PrivateKey> LoadPrivateKey(const std::filesystem::path& file);
// A public key from a file: the 44-character base64 form, a PEM public key, or a PEM private key.
Result<PublicKey> LoadPublicKey(const std::filesystem::path& file);

// A gzip stream (RFC 1952) of data, at the highest compression level.
Result<std::string> GzipCompress(std::string_view data);

// The envelope of an already compressed payload (tests use it to sign streams that are not gzip).
Result<std::string> SignPayload(const PrivateKey& key, std::string_view kind, std::string_view payload);
// The envelope of a document: compressed, signed, written as compact JSON with a final line feed.
Result<std::string> Sign(const PrivateKey& key, std::string_view kind, std::string_view document);

}  // namespace zarvek
