/*
 * Checks the fixed-size settings block that is embedded in the launcher executable. A block is a
 * 27-byte start marker, a 4056-byte field of JSON padded with blanks, and a 13-byte end marker,
 * 4096 bytes in all. MakeBlob writes it and ParseBlob reads it back; FindBlob locates the single
 * complete block in a larger file. ReadExeDefaults yields the parsed settings of such a file, and
 * PatchExeDefaults lets a callback edit them and returns a copy with only the block rewritten. The
 * last test covers the decoding of the public key text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/json.h"
#include "content/defaults.h"
#include "content/signed.h"

namespace zarvek {

// Googletest finds this printer by argument-dependent lookup, so it has to stay outside the
// unnamed namespace below. A failed comparison then shows JSON instead of raw bytes.
void PrintTo(const Defaults& d, std::ostream* os) {
    *os << json::encode(d);
}

namespace {

// The markers are written out again here so that the layout test can notice a change to the
// constants under test.
const std::string kStart = "<<ZARVEK-LAUNCHER-DEFAULTS:";
const std::string kEnd = ":ZARVEK-END>>";
const std::string kDamaged = "блок встроенных настроек повреждён";
const std::string kKey = "emFydmVrIHBsYWNlaG9sZGVyIGtleTogbm90IHNldCE=";
// This must match the encoding of sample() byte for byte, member order included. It is built from
// kKey, which therefore has to be defined above it.
const std::string kSampleJSON =
    R"({"version":"1.1","config_urls":["http://example.org/launcher/config.json"],"pubkey":")" + kKey +
    R"(","setup":true})";

Defaults sample() {
    return Defaults{"1.1", {"http://example.org/launcher/config.json"}, kKey, true};
}

// A block with the JSON text padded by `pad` up to the field's size.
std::string blockWith(const std::string& json, char pad = ' ') {
    std::string field = json;
    // The guard keeps the unsigned subtraction from wrapping. An oversized text is not cut, so it
    // would push the end marker out of place.
    if (field.size() < 4056) {
        field.append(4056 - field.size(), pad);
    }
    return kStart + field + kEnd;
}

// sample() with a version long enough to make its JSON text exactly `size` bytes.
Defaults withJSONSize(std::size_t size) {
    Defaults d = sample();
    d.Version.clear();
    // The size with an empty version is the fixed part. Each 'v' needs no escape and adds exactly
    // one byte, so size - base of them reach the target; size must not be below base.
    std::size_t base = json::encode(d).size();
    d.Version.assign(size - base, 'v');
    return d;
}

TEST(BlobLayout, MarkersAndFieldHaveTheirFixedSizes) {
    EXPECT_EQ(kBlobStart, kStart);
    EXPECT_EQ(blobEndMarker(), kEnd);
    EXPECT_EQ(kBlobStart.size(), 27u);
    EXPECT_EQ(kBlobEndSize, blobEndMarker().size());
    EXPECT_EQ(kBlobJSONSize, 4056u);
    EXPECT_EQ(kBlobEndOffset, 4083u);
}

struct ParseCase {
    const char* name;
    std::string block;
    std::optional<Defaults> want;  // none: fails
    bool wrapped = false;          // the failure carries the decoder's error as its cause
};

TEST(ParseBlob, Cases) {
    Defaults exactWant = withJSONSize(4056);
    std::string exact = json::encode(exactWant);
    ASSERT_EQ(exact.size(), 4056u);
    std::string padded = blockWith(kSampleJSON);
    std::string tabs = kSampleJSON + "\t\n\r\n\t";
    // The shifted cases keep the total at 4096 bytes, so the length check alone cannot reject
    // them. With the start marker moved by one, 1 + 27 + 4055 = 4083 still puts the end marker
    // where it belongs, and only the start is wrong. Zero bytes fail as padding because JSON does
    // not count them as white space, unlike blanks, tabs and line breaks.
    const std::vector<ParseCase> cases = {
        {"padded with spaces", padded, sample()},
        {"followed by tabs and line breaks", blockWith(tabs), sample()},
        {"padded with line breaks only", blockWith(kSampleJSON, '\n'), sample()},
        {"preceded by white space", blockWith("  \n" + kSampleJSON), sample()},
        {"JSON filling all 4056 bytes", kStart + exact + kEnd, exactWant},
        {"members in another order, unknown ones, other letter case",
         blockWith(R"({"Setup":true,"extra":[1,2],"pubkey":")" + kKey +
                   R"(","config_urls":["http://example.org/launcher/config.json"],"VERSION":"1.1"})"),
         sample()},
        {"missing members leave their fields empty", blockWith(R"({"version":"2"})"),
         Defaults{"2", {}, "", false}},
        {"4095 bytes", padded.substr(0, 4095), std::nullopt},
        {"4097 bytes", padded + " ", std::nullopt},
        {"end marker shifted by one byte",
         kStart + std::string(kSampleJSON).append(4055 - kSampleJSON.size(), ' ') + kEnd + " ", std::nullopt},
        {"start marker shifted by one byte",
         " " + kStart + std::string(kSampleJSON).append(4055 - kSampleJSON.size(), ' ') + kEnd, std::nullopt},
        {"other start marker", "<<ZARVEK-LAUNCHER-DEFAULTZ:" + padded.substr(27), std::nullopt},
        {"all spaces", blockWith(""), std::nullopt, true},
        {"not JSON", blockWith("{\"version\":"), std::nullopt, true},
        {"a member of the wrong type", blockWith(R"({"version":1.1})"), std::nullopt, true},
        {"a list instead of an object", blockWith(R"(["1.1"])"), std::nullopt, true},
        {"padded with zero bytes", blockWith(kSampleJSON, '\0'), std::nullopt, true},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = ParseBlob(c.block);
        if (c.want) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, *c.want);
            continue;
        }
        ASSERT_FALSE(got);
        // A broken layout gives the bare message without a cause. A sound layout with unreadable
        // JSON adds the decoder's text after a colon, which tells the two failures apart.
        if (!c.wrapped) {
            EXPECT_EQ(got.error().text(), kDamaged);
            EXPECT_EQ(got.error().cause(), nullptr);
            continue;
        }
        ASSERT_NE(got.error().cause(), nullptr);
        EXPECT_EQ(got.error().text(), kDamaged + ": " + got.error().cause()->text());
        EXPECT_FALSE(got.error().cause()->text().empty());
    }
}

TEST(MakeBlob, WritesCompactJSONInFieldOrderThenSpacesAndTheEndMarker) {
    auto block = MakeBlob(sample());
    ASSERT_TRUE(block);
    // The size is asserted first because substr throws when its start lies beyond the end of the
    // string.
    ASSERT_EQ(block->size(), 4096u);
    EXPECT_EQ(block->substr(0, 27), kStart);
    EXPECT_EQ(block->substr(27, kSampleJSON.size()), kSampleJSON);
    EXPECT_EQ(block->substr(27 + kSampleJSON.size(), 4056 - kSampleJSON.size()),
              std::string(4056 - kSampleJSON.size(), ' '));
    EXPECT_EQ(block->substr(4083), kEnd);
}

TEST(MakeBlob, LeavesSetupOutWhenFalse) {
    Defaults d = sample();
    d.Setup = false;
    auto block = MakeBlob(d);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->find("setup"), std::string::npos);
    // These 12 characters directly follow the 27-byte marker, so nothing is written ahead of the
    // JSON.
    EXPECT_EQ(block->substr(27, 12), R"({"version":")");
    // A missing setup member reads back as false, which is why leaving it out loses nothing.
    EXPECT_EQ(*ParseBlob(*block), d);
}

TEST(MakeBlob, FitsExactly4056BytesAndRejectsOneMore) {
    Defaults d = sample();
    // Measuring with one empty address already counts the list brackets and quotes, so the letters
    // added below are the only growth.
    d.ConfigURLs = {""};
    std::size_t base = json::encode(d).size();

    d.ConfigURLs = {std::string(4056 - base, 'u')};
    auto fits = MakeBlob(d);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->size(), 4096u);
    // Index 4082 is the last byte of the field; the end marker starts at 4083.
    EXPECT_EQ((*fits)[27 + 4055], '}');  // no padding at all
    EXPECT_EQ(*ParseBlob(*fits), d);

    d.ConfigURLs = {std::string(4057 - base, 'u')};
    auto tooLong = MakeBlob(d);
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().text(), "настройки не помещаются во встроенный блок (слишком длинные адреса)");
}

TEST(MakeBlob, RoundTripsTextsThatNeedEscapes) {
    // Quotes and backslashes grow when encoded, so the space they take in the field is larger than
    // the raw text.
    Defaults d{"1.1 \"бета\"\\", {"http://a/launcher/config.json", "http://b/?q=\"x\""}, kKey, false};
    auto block = MakeBlob(d);
    ASSERT_TRUE(block);
    EXPECT_EQ(*ParseBlob(*block), d);
}

// An executable-like file: the parts joined.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        out += p;
    }
    return out;
}

struct FindCase {
    const char* name;
    std::string data;
    std::optional<std::size_t> want;
    std::string error;
};

TEST(FindBlob, Cases) {
    std::string block = *MakeBlob(sample());
    std::string junk(100, 'x');
    Defaults markerInside = sample();
    // Marker text inside the settings themselves must neither hide the real block nor count as a
    // second one.
    markerInside.Version = kStart;
    std::string blockWithMarkerInside = *MakeBlob(markerInside);
    const std::string several = "в файле несколько блоков настроек — это не лаунчер ZARVEK";
    const std::string none = "в файле нет блока настроек — это не лаунчер ZARVEK";
    // A start marker counts only if the end marker stands 4083 bytes after it. In the overlap case
    // the marker at 100 would need its end at 4183, but the real end is at 127 + 4083 = 4210, so
    // the search must go on from within the rejected span instead of skipping 4096 bytes. The last
    // case has its end marker at 4084, one byte late.
    const std::vector<FindCase> cases = {
        {"one block between other bytes", joined({junk, block, junk}), 100, ""},
        {"start marker texts elsewhere, as the program's constants",
         joined({kStart, junk, kStart, kEnd, block, kStart, junk}), 27 + 100 + 27 + 13, ""},
        {"a start marker just before the block overlaps it", joined({junk, kStart, block, junk}), 127, ""},
        {"a start marker inside the block's JSON", joined({junk, blockWithMarkerInside}), 100, ""},
        {"block at the very end", joined({junk, block}), 100, ""},
        {"block at the very start", joined({block}), 0, ""},
        {"a start marker in the last 4095 bytes is passed over", joined({block, kStart, junk}), 0, ""},
        {"two complete blocks", joined({block, junk, block}), std::nullopt, several},
        {"two complete blocks back to back", joined({block, block}), std::nullopt, several},
        {"no marker at all", junk, std::nullopt, none},
        {"empty data", "", std::nullopt, none},
        {"a block cut short by the end of the file", block.substr(0, 4095), std::nullopt, none},
        {"end marker one byte off", joined({kStart, std::string(4057, ' '), kEnd}), std::nullopt, none},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = FindBlob(c.data);
        if (c.want) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.error);
        }
    }
}

TEST(ReadExeDefaults, ParsesTheOneBlockAndPassesErrorsOn) {
    // The stray marker directly before the block makes the first candidate a false one, so the
    // settings must come from offset 6 + 27 = 33.
    std::string exe = joined({"ELF...", kStart, *MakeBlob(sample()), "...tail"});
    auto d = ReadExeDefaults(exe);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(*d, sample());

    auto missing = ReadExeDefaults("no block here");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "в файле нет блока настроек — это не лаунчер ZARVEK");

    // Both markers are in place here, so the block is found and the failure comes from decoding
    // its JSON.
    auto damaged = ReadExeDefaults(joined({"ELF", blockWith("{broken")}));
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().text().starts_with(kDamaged + ": "));
}

TEST(PatchExeDefaults, SettingSetupFalseRewritesOnlyTheBlock) {
    std::string head(5000, 'h');
    // The tail opens with a start marker but is only 327 bytes long, too short for a second block,
    // and it must come through unchanged.
    std::string tail = kStart + std::string(300, 't');
    const std::string exe = head + *MakeBlob(sample()) + tail;
    const std::string original = exe;

    auto patched = PatchExeDefaults(exe, [](Defaults& d) -> Status {
        d.Setup = false;
        return {};
    });
    ASSERT_TRUE(patched) << patched.error().text();
    // The edit works on a copy; the caller's bytes stay as they were.
    EXPECT_EQ(exe, original);
    ASSERT_EQ(patched->size(), exe.size());
    EXPECT_EQ(patched->substr(0, head.size()), head);
    EXPECT_EQ(patched->substr(head.size() + 4096), tail);
    std::string block = patched->substr(head.size(), 4096);
    EXPECT_EQ(block.find("setup"), std::string::npos);

    auto d = ReadExeDefaults(*patched);
    ASSERT_TRUE(d);
    Defaults want = sample();
    want.Setup = false;
    EXPECT_EQ(*d, want);
}

TEST(PatchExeDefaults, ErrorsComeBackAsTheyAreWithNoBytes) {
    const std::string good = "head" + *MakeBlob(sample()) + "tail";
    int calls = 0;
    // The counter shows whether the edit ran at all. It must stay at 1 through the two calls after
    // the first, since those fail before there is a record to edit.
    auto failing = [&](Defaults&) -> Status {
        ++calls;
        return fail("правка не удалась");
    };
    auto r = PatchExeDefaults(good, failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "правка не удалась");
    EXPECT_EQ(calls, 1);

    auto noBlock = PatchExeDefaults("no block", failing);
    ASSERT_FALSE(noBlock);
    EXPECT_EQ(noBlock.error().text(), "в файле нет блока настроек — это не лаунчер ZARVEK");

    auto damaged = PatchExeDefaults("head" + blockWith("[]") + "tail", failing);
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().text().starts_with(kDamaged + ": "));
    EXPECT_EQ(calls, 1);  // the edit never saw a record that did not parse

    auto tooLong = PatchExeDefaults(good, [](Defaults& d) -> Status {
        // The edit itself succeeds, but 3 x 1500 = 4500 bytes of addresses exceed the 4056-byte
        // field, so the error arises when the block is written again.
        d.ConfigURLs.assign(3, std::string(1500, 'u'));
        return {};
    });
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().text(), "настройки не помещаются во встроенный блок (слишком длинные адреса)");
}

struct KeyCase {
    const char* name;
    std::string text;
    bool ok;
};

TEST(ParsePublicKey, AcceptsExactly32BytesOfStrictBase64) {
    // 31, 32 and 33 bytes all encode to 44 characters, differing only in padding, so the length of
    // the text cannot stand in for a check of the decoded size.
    const std::string key33 = base64Encode(std::string(33, 'k'));
    const std::string key31 = base64Encode(std::string(31, 'k'));
    std::string looseBits = kKey;
    // Character 42 is the last one before the padding. Three characters carry 18 bits for the
    // final two bytes, so the lowest two must be zero; a lenient decoder would ignore them and
    // accept a second spelling of the same key.
    looseBits[42] = 'F';  // 'E' plus a bit that 32 bytes do not use
    const std::vector<KeyCase> cases = {
        {"44 characters", kKey, true},
        {"surrounding blanks and a line break", "  " + kKey + "\n", true},
        {"43 characters", kKey.substr(0, 43), false},
        {"33 bytes", key33, false},
        {"31 bytes", key31, false},
        {"not base64", std::string(43, '*') + "=", false},
        {"unused bits set", looseBits, false},
        {"empty", "", false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = ParsePublicKey(c.text);
        if (!c.ok) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), "открытый ключ повреждён");
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(std::string(got->begin(), got->end()), "zarvek placeholder key: not set!");
    }
}

}  // namespace
}  // namespace zarvek
