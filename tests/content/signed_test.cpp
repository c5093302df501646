#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/path_text.h"
#include "base/text.h"
#include "content/config.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zarvek {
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

const PrivateKey& projectKey() {
    static const PrivateKey key = std::move(GeneratePrivateKey().value());
    return key;
}
const PrivateKey& otherKey() {
    static const PrivateKey key = std::move(GeneratePrivateKey().value());
    return key;
}

std::string signDoc(std::string_view kind = "launcher", std::string_view doc = R"({"name":"Заркин","n":7})") {
    return Sign(projectKey(), kind, doc).value();
}

envelope envelopeOf(std::string_view signedFile) {
    envelope env;
    EXPECT_TRUE(json::decode(signedFile, env));
    return env;
}

std::string payloadOf(std::string_view signedFile) {
    return base64Decode(envelopeOf(signedFile).Payload).value();
}

Status openDoc(std::string_view data, Doc& out, std::string_view kind = "launcher") {
    auto opened = Open<Doc>(kind, data, projectKey().publicKey());
    if (!opened) {
        return fail(opened.error());
    }
    out = std::move(*opened);
    return {};
}

std::string errorText(const Status& s) {
    return s ? std::string("<ok>") : s.error().text();
}

TEST(Signed, SignedFileOpensWithItsDocument) {
    Doc d;
    ASSERT_TRUE(openDoc(signDoc(), d));
    EXPECT_EQ(d.name, "Заркин");
    EXPECT_EQ(d.n, 7);
}

TEST(Signed, EnvelopeHasTheDocumentedShape) {
    std::string file = signDoc("manifest", "{}");
    envelope env = envelopeOf(file);
    EXPECT_EQ(env.Format, "signed-v1");
    EXPECT_EQ(env.Kind, "manifest");
    EXPECT_EQ(base64Decode(env.Sig)->size(), 64u);
    // The payload is a gzip stream (magic 1f 8b).
    std::string payload = payloadOf(file);
    ASSERT_GE(payload.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(payload[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(payload[1]), 0x8b);
    EXPECT_TRUE(text::startsWith(file, R"({"zarvek":"signed-v1","kind":"manifest","payload":")"));
}

TEST(Signed, ByteOrderMarkLineBreaksAndSpacesAroundTheObjectAreAllowed) {
    std::string plain = signDoc();
    for (const std::string& file : {"\xEF\xBB\xBF" + plain, plain + "\r\n", "  \n\t" + plain + "   ",
                                    "\n\xEF\xBB\xBF" + plain, "\xC2\xA0" + plain + "\xE3\x80\x80"}) {
        Doc d;
        EXPECT_TRUE(openDoc(file, d)) << errorText(openDoc(file, d));
        EXPECT_EQ(d.n, 7);
    }
}

TEST(Signed, WebPageIsRecognisedBeforeJson) {
    for (std::string page : {"<!DOCTYPE html><html>", "<!doctype HTML>", "  <HTML><body>",
                             "\xEF\xBB\xBF<html>", "<head>", "<?xml version=\"1.0\"?>"}) {
        Doc d;
        auto r = openDoc(page, d);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(errWebPage)) << page;
        EXPECT_EQ(r.error().text(), errWebPage.text());
    }
}

TEST(Signed, NotAnEnvelopeKeepsTheDecoderErrorAsCause) {
    for (std::string data : {"", "not json", "{\"zarvek\":", "[1,2]", "{\"zarvek\":5}"}) {
        Doc d;
        auto r = openDoc(data, d);
        ASSERT_FALSE(r) << data;
        EXPECT_TRUE(text::startsWith(r.error().text(), "файл не является подписанным файлом ZARVEK: "))
            << data;
        ASSERT_NE(r.error().cause(), nullptr);
    }
}

TEST(Signed, WrongKindOrFormatIsNotTheRightKindOfFile) {
    const std::string launcher = signDoc("launcher");
    auto relabel = [&](auto change) {
        envelope env = envelopeOf(launcher);
        change(env);
        return json::encode(env);
    };
    const std::string wrongFormat = relabel([](envelope& e) { e.Format = "signed-v2"; });
    const std::string upperKind = relabel([](envelope& e) { e.Kind = "Launcher"; });
    const std::string noFormat = R"({"kind":"launcher","payload":"","sig":""})";
    struct Case {
        std::string file;
        std::string kind;
    };
    for (const Case& c : {Case{launcher, "manifest"}, Case{wrongFormat, "launcher"},
                          Case{noFormat, "launcher"}, Case{upperKind, "launcher"}}) {
        Doc d;
        EXPECT_EQ(errorText(openDoc(c.file, d, c.kind)),
                  "файл не является подписанным файлом ZARVEK нужного вида")
            << c.file;
    }
}

TEST(Signed, AnyTamperingFailsTheSignatureCheck) {
    const std::string good = signDoc("manifest");
    auto withEnvelope = [&](auto change) {
        envelope env = envelopeOf(good);
        change(env);
        return json::encode(env);
    };
    struct Case {
        const char* name;
        std::string file;
        std::string openAs;
        PublicKey key;
    };
    PublicKey key = projectKey().publicKey();
    const std::vector<Case> cases = {
        {"one payload byte changed", withEnvelope([](envelope& e) {
             std::string p = *base64Decode(e.Payload);
             p[p.size() / 2] ^= 0x01;
             e.Payload = base64Encode(p);
         }),
         "manifest", key},
        {"one signature byte changed", withEnvelope([](envelope& e) {
             std::string s = *base64Decode(e.Sig);
             s[10] ^= 0x80;
             e.Sig = base64Encode(s);
         }),
         "manifest", key},
        {"manifest relabelled as launcher", withEnvelope([](envelope& e) { e.Kind = "launcher"; }),
         "launcher", key},
        {"signed with another key", Sign(otherKey(), "manifest", R"({"name":"x"})").value(), "manifest", key},
        {"signature of 63 bytes",
         withEnvelope([](envelope& e) { e.Sig = base64Encode(base64Decode(e.Sig)->substr(0, 63)); }),
         "manifest", key},
        {"signature of 65 bytes",
         withEnvelope([](envelope& e) { e.Sig = base64Encode(*base64Decode(e.Sig) + "x"); }), "manifest",
         key},
        {"signature not base64", withEnvelope([](envelope& e) { e.Sig = "!!!!"; }), "manifest", key},
        {"no signature", withEnvelope([](envelope& e) { e.Sig.clear(); }), "manifest", key},
        {"public key of 31 bytes", good, "manifest", PublicKey(key.begin(), key.end() - 1)},
        {"public key of 33 bytes", good, "manifest",
         [&] {
             PublicKey k = key;
             k.push_back(0);
             return k;
         }()},
        {"empty public key", good, "manifest", PublicKey{}},
    };
    for (const Case& c : cases) {
        auto r = Open<Doc>(c.openAs, c.file, c.key);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().is(errBadSignature)) << c.name << ": " << r.error().text();
        EXPECT_EQ(r.error().text(), "подпись файла не прошла проверку");
    }
}

TEST(Signed, PayloadThatIsNotBase64IsDamaged) {
    envelope env = envelopeOf(signDoc());
    env.Payload = "@@@@";
    Doc d;
    EXPECT_EQ(errorText(openDoc(json::encode(env), d)), "подписанный файл повреждён");
}

TEST(Signed, DamagedGzipIsReportedOnlyAfterTheSignatureVerified) {
    std::string gz = GzipCompress(R"({"name":"x"})").value();
    struct Case {
        const char* name;
        std::string payload;
    };
    const Case cases[] = {
        {"not gzip at all", "this is not a gzip stream"},
        {"zlib instead of gzip", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)},
        {"truncated stream", gz.substr(0, gz.size() - 6)},
        {"only the header", gz.substr(0, 10)},
        {"wrong checksum",
         [&] {
             std::string g = gz;
             g[g.size() - 6] ^= 0x01;
             return g;
         }()},
        {"garbage after the stream", gz + "garbage"},
        {"empty payload", ""},
    };
    for (const Case& c : cases) {
        std::string file = SignPayload(projectKey(), "launcher", c.payload).value();
        Doc d;
        EXPECT_EQ(errorText(openDoc(file, d)), "подписанный файл повреждён") << c.name;
        // The same payload with a bad signature never reaches decompression.
        std::string forged = SignPayload(otherKey(), "launcher", c.payload).value();
        auto r = openDoc(forged, d);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(errBadSignature)) << c.name;
    }
}

TEST(Signed, ConcatenatedGzipMembersFormOneDocument) {
    std::string payload =
        GzipCompress(R"({"name":"split )").value() + GzipCompress(R"(here","n":3})").value();
    Doc d;
    ASSERT_TRUE(openDoc(SignPayload(projectKey(), "launcher", payload).value(), d));
    EXPECT_EQ(d.name, "split here");
    EXPECT_EQ(d.n, 3);
}

TEST(Signed, DocumentThatDoesNotFitTheRecordReturnsTheDecoderError) {
    for (std::string doc :
         {R"({"name":5})", R"({"n":"seven"})", "[]", "not json", "{\"name\":\"x\"} trailing"}) {
        Doc viaOpen;
        auto opened = openDoc(signDoc("launcher", doc), viaOpen);
        Doc direct;
        auto decoded = json::decode(doc, direct);
        ASSERT_FALSE(opened) << doc;
        ASSERT_FALSE(decoded);
        EXPECT_EQ(opened.error().text(), decoded.error().text());
    }
}

TEST(Signed, ManifestsOpenThroughTheManifestReader) {
    std::string doc = R"({"format":1,"version":"1.0","launch":{"exe":"GTA_SA.exe"},"files":[)"
                      R"({"p":"gta_sa.exe","s":3,"h":")" +
                      std::string(64, 'F') + R"("}]})";
    auto opened = Open<Manifest>("manifest", signDoc("manifest", doc), projectKey().publicKey());
    ASSERT_TRUE(opened);
    Manifest& m = *opened;
    ASSERT_EQ(m.Files.size(), 1u);
    ASSERT_TRUE(m.Validate());
    EXPECT_EQ(m.Files[0].Hash, std::string(64, 'f'));

    auto r =
        Open<Manifest>("manifest", signDoc("manifest", R"({"files":[{"p":5}]})"), projectKey().publicKey());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "поле files: поле p: ожидалось: строка, получено: число");
}

// The document handed out in pieces is the document OpenDocument returns, over member boundaries too,
// and a sink's error stops the decompression and comes back as it is.
TEST(Signed, DocumentInPiecesIsTheWholeDocument) {
    std::string doc(1 << 20, ' ');
    doc.front() = '{';
    doc.back() = '}';
    doc.replace(100, 12, R"("a":"xyz",  )");
    std::string payload =
        GzipCompress(doc.substr(0, 700000)).value() + GzipCompress(doc.substr(700000)).value();
    std::string file = SignPayload(projectKey(), "launcher", payload).value();
    std::string joined;
    std::size_t pieces = 0;
    ASSERT_TRUE(
        OpenDocumentTo("launcher", file, projectKey().publicKey(), [&](std::string_view piece) -> Status {
            joined += piece;
            ++pieces;
            return {};
        }));
    EXPECT_EQ(joined, OpenDocument("launcher", file, projectKey().publicKey()).value());
    EXPECT_EQ(joined, doc);
    EXPECT_GT(pieces, 1u);

    auto stopped = OpenDocumentTo("launcher", file, projectKey().publicKey(),
                                  [](std::string_view) -> Status { return fail("стоп"); });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text(), "стоп");

    // The checks before decompression are OpenDocument's: a wrong key never reaches the sink.
    bool reached = false;
    auto forged = OpenDocumentTo("launcher", file, GeneratePrivateKey().value().publicKey(),
                                 [&](std::string_view) -> Status {
                                     reached = true;
                                     return {};
                                 });
    ASSERT_FALSE(forged);
    EXPECT_TRUE(forged.error().is(errBadSignature));
    EXPECT_FALSE(reached);
}

// A gzip stream of `total` bytes of JSON made of members of at most 1 MiB each: "{", spaces, "}".
std::string spacesDocumentGzip(std::size_t total) {
    constexpr std::size_t member = 1 << 20;
    std::string full(member, ' ');
    std::string fullGz = GzipCompress(full).value();
    std::string out;
    std::size_t written = 0;
    while (written < total) {
        std::size_t n = std::min(member, total - written);
        std::string chunk(n, ' ');
        if (written == 0) {
            chunk.front() = '{';
        }
        if (written + n == total) {
            chunk.back() = '}';
        }
        out += (chunk == full) ? fullGz : GzipCompress(chunk).value();
        written += n;
    }
    return out;
}

TEST(Signed, DocumentOfExactlyTheLimitOpensAndOneByteMoreDoesNot) {
    Doc d;
    std::string exact = SignPayload(projectKey(), "launcher", spacesDocumentGzip(kMaxSignedDocument)).value();
    EXPECT_TRUE(openDoc(exact, d)) << errorText(openDoc(exact, d));
    std::string over =
        SignPayload(projectKey(), "launcher", spacesDocumentGzip(kMaxSignedDocument + 1)).value();
    EXPECT_EQ(errorText(openDoc(over, d)), "подписанный файл слишком большой");
}

TEST(Signed, SingleMemberJustOverTheLimitIsTooLarge) {
    std::string doc(kMaxSignedDocument + 1, ' ');
    doc.front() = '{';
    doc.back() = '}';
    std::string file = SignPayload(projectKey(), "launcher", GzipCompress(doc).value()).value();
    std::string().swap(doc);
    Doc d;
    EXPECT_EQ(errorText(openDoc(file, d)), "подписанный файл слишком большой");
}

TEST(Signed, DecompressionBombIsRefusedWithoutExpandingIt) {
    // 1 GiB of spaces in about a megabyte, opened in a process of its own that reports how far its
    // resident memory grew meanwhile.
    testing::TempDir dir;
    const auto bomb = dir.write(
        "bomb.json", SignPayload(projectKey(), "launcher", spacesDocumentGzip(std::size_t(1) << 30)).value());
    const testing::ProgramResult child = testing::runProgram(
        pathFromUtf8(ZARVEK_BOMB_CHILD), {pathToUtf8(bomb), EncodePublicKey(projectKey().publicKey())});
    ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
    const long long growthKiB = std::strtoll(child.out.c_str(), nullptr, 10);
    // The limit itself is 96 MiB; a reader that expanded the bomb before checking would need over 1 GiB.
    // Under ThreadSanitizer every byte touched also costs its shadow memory, about four more.
#if defined(__SANITIZE_THREAD__)
    constexpr long long kShadow = 5;
#else
    constexpr long long kShadow = 1;
#endif
    EXPECT_GT(growthKiB, 90LL * 1024);
    EXPECT_LT(growthKiB, 400LL * 1024 * kShadow);
}

// A large manifest handed over whole to Open: its text goes once the payload is out of it, and the payload
// piece by piece as the file list grows, so neither is still held when the list is complete. Validating it
// then looks for duplicates with a set that refers to the list's paths instead of holding its own views
// of them.
TEST(Signed, ManifestHandedOverIsNotHeldBesideItsFileList) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the peak would count it";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the peak would count it";
#endif
#endif
    std::string doc = R"({"format":1,"version":"1.0","launch":{"exe":"gta_sa.exe"},"files":[)";
    for (int i = 0; i < 60000; ++i) {
        std::string path =
            i == 0 ? std::string("gta_sa.exe") : fmt::format("models/generic/props/p_{:05}.dff", i);
        doc += fmt::format(R"({}{{"p":"{}","s":{},"h":"{}"}})", i == 0 ? "" : ",", path, 1000 + i,
                           sha256Hex(std::to_string(i)));
    }
    doc += "]}";
    const std::string file = signDoc("manifest", doc);
    testing::TempDir dir;
    const auto path = dir.write("manifest.json", file);
    const testing::ProgramResult child =
        testing::runProgram(pathFromUtf8(ZARVEK_BOMB_CHILD),
                            {pathToUtf8(path), EncodePublicKey(projectKey().publicKey()), "manifest"});
    ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
    long long peakKiB = 0;
    long long listKiB = 0;
    long long validatedPeakKiB = 0;
    ASSERT_EQ(std::sscanf(child.out.c_str(), "%lld %lld %lld", &peakKiB, &listKiB, &validatedPeakKiB), 3)
        << child.out;
    // Held beside the finished list, the text and the payload together would pass it by more than the
    // text's own size.
    const long long textKiB = static_cast<long long>(file.size() / 1024);
    EXPECT_GT(listKiB, textKiB);
    EXPECT_LT(peakKiB - listKiB, textKiB / 2) << "peak " << peakKiB << " KiB, list " << listKiB << " KiB";
    // A set with a view of every path (16 bytes a file) and 64-bit slots would pass the list by a seventh
    // of it; 32-bit slots alone stay below a twentieth.
    EXPECT_LT(validatedPeakKiB - listKiB, listKiB / 10)
        << "validated peak " << validatedPeakKiB << " KiB, list " << listKiB << " KiB";
}

TEST(PublicKeyText, AcceptsThe44CharacterFormOnly) {
    std::string key = EncodePublicKey(projectKey().publicKey());
    ASSERT_EQ(key.size(), 44u);
    for (const std::string& text : {key, "  " + key + "  ", key + "\n", "\t" + key + "\r\n"}) {
        auto parsed = ParsePublicKey(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, projectKey().publicKey());
    }
    std::string thirtyThree = base64Encode(std::string(33, 'k'));
    for (const std::string& text : {key.substr(0, 43), thirtyThree, std::string(),
                                    std::string("not base64 at all!!"), base64Encode(std::string(31, 'k'))}) {
        auto parsed = ParsePublicKey(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().text(), "открытый ключ повреждён");
    }
}

TEST(PrivateKeyFile, PemRoundTripKeepsTheKey) {
    testing::TempDir dir;
    std::string pem = projectKey().pem().value();
    EXPECT_TRUE(text::startsWith(pem, "-----BEGIN PRIVATE KEY-----"));
    auto path = dir.write("release.key", pem);
    auto loaded = LoadPrivateKey(path);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->publicKey(), projectKey().publicKey());
    // A file signed with the loaded key opens with the original public key.
    Doc d;
    EXPECT_TRUE(openDoc(Sign(*loaded, "launcher", R"({"n":1})").value(), d));

    auto pub = LoadPublicKey(path);
    ASSERT_TRUE(pub);
    EXPECT_EQ(*pub, projectKey().publicKey());
    auto pubText = LoadPublicKey(dir.write("key.pub", EncodePublicKey(projectKey().publicKey()) + "\n"));
    ASSERT_TRUE(pubText);
    EXPECT_EQ(*pubText, projectKey().publicKey());
}

TEST(PrivateKeyFile, DamagedOrMissingKeysAreRefused) {
    testing::TempDir dir;
    EXPECT_FALSE(LoadPrivateKey(dir / "missing.key"));
    EXPECT_FALSE(LoadPrivateKey(
        dir.write("garbage.key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")));
    EXPECT_FALSE(LoadPrivateKey(dir.write("empty.key", "")));
    EXPECT_FALSE(LoadPublicKey(dir.write("bad.pub", "short")));
}

}  // namespace
}  // namespace zarvek
