/*
 * Checks reading and writing of JSON through two small structs, Inner and Record, whose members
 * are listed once in jsonFields and serve both directions. The reading tests start from a Record
 * holding its defaults and look at which members the text replaced. The writing tests compare the
 * exact text, compact and indented. The last test sends a filled Record through encode and decode
 * and compares the two ends.
 */
#include <gtest/gtest.h>

#include "base/json.h"

namespace zarvek {
namespace {

struct Inner {
    std::string name;
    std::int64_t size = 0;
};
template <class V>
void jsonFields(V& v, Inner& r) {
    v("name", r.name);
    v("size", r.size);
}

// The scalar defaults differ from the zero values on purpose of the reading tests: a count still
// at 7 was left alone, while 0 would mean it was overwritten.
struct Record {
    std::string text = "default";
    int count = 7;
    bool flag = true;
    std::vector<std::string> list;
    std::map<std::string, std::string> links;
    std::optional<Inner> inner;
    bool setup = false;
};
template <class V>
void jsonFields(V& v, Record& r) {
    v("text", r.text);
    v("count", r.count);
    v("flag", r.flag);
    // An empty list is written as null, while links, which carries no option, is written as {}
    // when empty.
    v("list", r.list, json::Emit::NullIfEmpty);
    v("links", r.links);
    v("inner", r.inner);
    // While setup is false its key is left out, so the compact text expected below ends with
    // inner.
    v("setup", r.setup, json::Emit::OmitEmpty);
}

TEST(JsonRead, MembersMatchExactlyFirstThenIgnoringCase) {
    Record r;
    // TEXT and text both fit the member text; the exact spelling wins although it is not the only
    // match. Count has no exact match and falls back to ignoring case, and the unknown array is
    // skipped.
    ASSERT_TRUE(json::decode(R"({"TEXT":"upper","text":"exact","Count":3,"unknown":[1,2]})", r));
    EXPECT_EQ(r.text, "exact");
    EXPECT_EQ(r.count, 3);
}

TEST(JsonRead, NullLeavesTheValueAsItWas) {
    Record r;
    ASSERT_TRUE(json::decode(R"({"text":null,"count":null,"list":null,"inner":null})", r));
    EXPECT_EQ(r.text, "default");
    EXPECT_EQ(r.count, 7);
    EXPECT_FALSE(r.inner);
}

TEST(JsonRead, WrongTypeFailsTheDocumentInStrictMode) {
    struct Case {
        const char* doc;
    };
    // 99999999999 is a valid number but does not fit a 32-bit int. The last two documents are
    // valid JSON whose root is not an object.
    for (const Case& c : {Case{R"({"count":"3"})"}, Case{R"({"count":1.5})"}, Case{R"({"flag":1})"},
                          Case{R"({"list":"a"})"}, Case{R"({"list":[1]})"}, Case{R"({"inner":{"size":"x"}})"},
                          Case{R"({"count":99999999999})"}, Case{R"([])"}, Case{R"("text")"}}) {
        Record r;
        auto result = json::decode(c.doc, r);
        EXPECT_FALSE(result) << c.doc;
    }
}

TEST(JsonRead, WrongTypeKeepsTheDefaultInKeepDefaultsMode) {
    Record r;
    // Each wrong member is dropped on its own, so flag is still read after two bad ones. The list
    // is dropped whole: the good "a" before the bad 1 does not survive.
    ASSERT_TRUE(
        json::decode(R"({"text":5,"count":"x","flag":false,"list":["a",1]})", r, json::Mode::KeepDefaults));
    EXPECT_EQ(r.text, "default");
    EXPECT_EQ(r.count, 7);
    EXPECT_FALSE(r.flag);
    EXPECT_TRUE(r.list.empty());
}

TEST(JsonRead, BrokenTextIsAnErrorNotACrash) {
    for (const char* doc : {"", "   ", "{", R"({"a":})", "{}x", "\xff"}) {
        Record r;
        EXPECT_FALSE(json::decode(doc, r)) << doc;
    }
    Record r;
    EXPECT_TRUE(json::decode("  {}\r\n", r));
}

TEST(JsonWrite, CompactInDeclarationOrderWithSortedMaps) {
    Record r;
    // The keys go in as b, a and must come out as a, b.
    r.links = {{"b", "2"}, {"a", "1"}};
    r.inner = Inner{"x", 5};
    EXPECT_EQ(json::encode(r),
              R"({"text":"default","count":7,"flag":true,"list":null,"links":{"a":"1","b":"2"},)"
              R"("inner":{"name":"x","size":5}})");
    r.setup = true;
    r.list = {"q"};
    EXPECT_NE(json::encode(r).find(R"("list":["q"])"), std::string::npos);
    EXPECT_NE(json::encode(r).find(R"("setup":true)"), std::string::npos);
}

TEST(JsonWrite, IndentedFormHasOneMemberPerLine) {
    Inner i{"a", 1};
    EXPECT_EQ(json::encode(i, 2), "{\n  \"name\": \"a\",\n  \"size\": 1\n}");
    Record r;
    r.list = {"x", "y"};
    std::string out = json::encode(r, 2);
    EXPECT_NE(out.find("\"list\": [\n    \"x\",\n    \"y\"\n  ],"), std::string::npos) << out;
    EXPECT_NE(out.find("\"links\": {},"), std::string::npos) << out;
}

TEST(JsonWrite, StringsAreEscapedAndAlwaysValidUtf8) {
    std::string out;
    // The lone byte FF is not UTF-8 and comes out as EF BF BD, the encoding of the replacement
    // character U+FFFD.
    json::appendQuoted(out, "a\"b\\c\n\x01Привет\xff");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001Привет\xEF\xBF\xBD\"");
    auto back = json::parse(out);
    ASSERT_TRUE(back);
}

TEST(JsonRoundTrip, EncodedRecordDecodesToTheSameValues) {
    Record r;
    r.text = "Текст с \"кавычками\"";
    r.count = -42;
    r.list = {"один", "два"};
    r.links = {{"site", "https://example.org/?a=1&b=2"}};
    // 2^40 needs more than 32 bits; narrowed to 32 on the way, it would come back as 0.
    r.inner = Inner{"файл", 1LL << 40};
    Record back;
    ASSERT_TRUE(json::decode(json::encode(r), back));
    EXPECT_EQ(back.text, r.text);
    EXPECT_EQ(back.count, r.count);
    EXPECT_EQ(back.list, r.list);
    EXPECT_EQ(back.links, r.links);
    ASSERT_TRUE(back.inner);
    EXPECT_EQ(back.inner->size, 1LL << 40);
}

}  // namespace
}  // namespace zarvek
