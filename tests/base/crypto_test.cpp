/*
 * Checks the hashes against known digests and the base64 functions in three ways: a hand-picked
 * table, round trips, and a comparison with a plain reference decoder on valid and damaged texts.
 * The last test feeds digests from sha256Hex to the check that recognises them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto.h"
#include "support/base64_reference.h"

namespace zarvek {
namespace {

TEST(Hashes, KnownVectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Input given in pieces must hash like the same bytes given at once, so the object has to
    // carry an unfinished block from one update to the next.
    Sha256 h;
    h.update("a");
    h.update("bc");
    EXPECT_EQ(h.finishHex(), sha256Hex("abc"));
    EXPECT_EQ(h.finishHex(), sha256Hex(""));  // reset after finishing
}

TEST(Base64, StrictDecoding) {
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;
    };
    // "Zh==" has a valid length and alphabet but is refused: one byte fills only the top two bits
    // of the second character, and "h" (33, binary 100001) sets a bit below them, while "g" (32,
    // binary 100000) does not. This leaves each byte string a single accepted spelling.
    const Case cases[] = {
        {"", true, ""},       {"Zg==", true, "f"}, {"Zm8=", true, "fo"}, {"Zm9v", true, "foo"},
        {"Zg", false, ""},    {"Zg=", false, ""},  {"Zh==", false, ""},  {"Zm9v\n", false, ""},
        {"Z m9v", false, ""}, {"Zm9-", false, ""}, {"=Zm9", false, ""},  {"Zg==Zg==", false, ""},
    };
    for (const Case& c : cases) {
        auto out = base64Decode(c.text);
        EXPECT_EQ(out.has_value(), c.ok) << c.text;
        if (out && c.ok) {
            EXPECT_EQ(*out, c.bytes);
        }
    }
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    // Lengths 250 to 255 cover every remainder modulo 3, so the encoded texts end in two, one and
    // no "=" characters.
    for (std::size_t n = 0; n < 8; ++n) {
        EXPECT_EQ(*base64Decode(base64Encode(all.substr(0, 250 + n % 6))), all.substr(0, 250 + n % 6));
    }
}

// The decoder is built for speed; it must accept exactly what the plain one-character-at-a-time reference
// accepts, and decode it to the same bytes.
TEST(Base64, AgreesWithAPlainReferenceDecoder) {
    std::vector<std::string> texts = {"",         "Zg==",
                                      "Zm8=",     "Zm9v",
                                      "Zm9vYg==", "Zg=",
                                      "Zg",       "Z===",
                                      "====",     "Zh==",
                                      "Zm9=",     "Zm8=Zm8=",
                                      "Zm 9v",    "Zm9v\n",
                                      "Zm-v",     "Zm_v",
                                      "Zm9vYmFy", "AAAA",
                                      "//+/",     "A=AA",
                                      "AA=A",     "\xff\xff\xff\xff"};
    std::string bytes;
    // The string grows by one byte a pass, so every length from 1 to 300 is encoded. The cast
    // keeps the low eight bits, and as 37 is odd, 256 passes in a row give 256 different bytes.
    for (int i = 0; i < 300; ++i) {
        bytes.push_back(static_cast<char>(i * 37 + 11));
        texts.push_back(base64Encode(bytes));
    }
    std::string encoded = base64Encode(bytes);
    // The 300 bytes encode to 400 characters without padding. Each position is damaged in turn,
    // because a decoder that takes several characters at a time could miss a bad one in just one
    // place of a group. "A" is in the alphabet, so those texts test the decoded bytes rather than
    // the refusal.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        for (char c : {'=', '*', 'A', '\0'}) {
            std::string damaged = encoded;
            damaged[i] = c;
            texts.push_back(damaged);
        }
    }
    for (const std::string& t : texts) {
        auto want = testing::referenceBase64Decode(t);
        auto got = base64Decode(t);
        ASSERT_EQ(got.has_value(), want.has_value()) << t;
        if (want) {
            EXPECT_EQ(*got, *want) << t;
        }
    }
}

TEST(Sha256Hex, RecognisesOnlyLowerCaseDigests) {
    EXPECT_TRUE(isSha256Hex(sha256Hex("x")));
    std::string upper = sha256Hex("x");
    upper[0] = 'A';
    EXPECT_FALSE(isSha256Hex(upper));
    // Dropping one character leaves 63 hex digits, one short of a digest.
    EXPECT_FALSE(isSha256Hex(sha256Hex("x").substr(1)));
}

}  // namespace
}  // namespace zarvek
