#include <gtest/gtest.h>

#include "base/json.h"
#include "content/manifest.h"

// The optional block map hash of a manifest entry ("m"): read like the other entry members, checked by
// Validate, and never written for a file without a map.

namespace zarvek {
namespace {

const std::string kHashA(64, 'a');
const std::string kMap = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string docWithEntry(std::string_view entryMembers) {
    return R"({"format":1,"version":"1","launch":{"exe":"gta_sa.exe"},"files":[{"p":"gta_sa.exe","s":1,"h":")" +
           kHashA + R"("},{"p":"models/gta3.img","s":20,"h":")" + kHashA + "\"" + std::string(entryMembers) +
           "}]}";
}

TEST(ManifestMapTest, the_map_hash_is_read_by_its_exact_key_or_ignoring_case) {
    struct Row {
        std::string members;
        std::string map;
    };
    for (const Row& row :
         {Row{R"(,"m":")" + kMap + "\"", kMap}, Row{R"(,"M":")" + kMap + "\"", kMap},
          Row{R"(,"M":"x","m":")" + kMap + "\"", kMap}, Row{R"(,"m":null)", ""}, Row{"", ""}}) {
        const std::string doc = docWithEntry(row.members);
        auto fast = DecodeManifest(doc);
        ASSERT_TRUE(fast) << doc << ": " << fast.error().text();
        Manifest generic;
        ASSERT_TRUE(json::decode(doc, generic)) << doc;
        ASSERT_EQ(fast->Files.size(), 2u);
        EXPECT_EQ(fast->Files[1].Map, row.map) << doc;
        EXPECT_EQ(fast->Files, generic.Files) << "the manifest reader and the JSON layer agree on " << doc;
        EXPECT_TRUE(fast->Validate()) << doc;
        EXPECT_EQ(fast->Files[0].Map, "");
    }
    // A map hash of another type fails the document like a hash would.
    EXPECT_FALSE(DecodeManifest(docWithEntry(R"(,"m":5)")));
}

TEST(ManifestMapTest, validation_accepts_no_map_or_a_lower_case_sha256) {
    struct Row {
        std::string map;
        bool valid;
    };
    for (const Row& row :
         {Row{"", true}, Row{kMap, true}, Row{std::string(64, 'F'), false}, Row{kMap.substr(1), false},
          Row{kMap + "0", false}, Row{std::string(63, '0') + "g", false}, Row{" " + kMap.substr(1), false}}) {
        auto m = DecodeManifest(docWithEntry(""));
        ASSERT_TRUE(m);
        m->Files[1].Map = row.map;
        auto valid = m->Validate();
        EXPECT_EQ(static_cast<bool>(valid), row.valid) << row.map;
        if (!valid) {
            EXPECT_EQ(valid.error().text(), "неверные данные файла \"models/gta3.img\"");
        }
    }
}

TEST(ManifestMapTest, a_manifest_without_maps_is_written_as_before_and_one_with_maps_reads_back) {
    auto m = DecodeManifest(docWithEntry(""));
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->Validate());
    // The form a launcher from before maps writes for this manifest.
    EXPECT_EQ(
        json::encode(*m),
        R"({"format":1,"version":"1","created":0,"files_url":"","launch":{"exe":"gta_sa.exe","args":null,)"
        R"("nick":"","process":""},"keep":null,"files":[{"p":"gta_sa.exe","s":1,"h":")" +
            kHashA + R"("},{"p":"models/gta3.img","s":20,"h":")" + kHashA + R"("}]})");
    m->Files[1].Map = kMap;
    const std::string encoded = json::encode(*m);
    EXPECT_NE(encoded.find(R"("h":")" + kHashA + R"(","m":")" + kMap + "\""), std::string::npos) << encoded;
    auto back = DecodeManifest(encoded);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Files, m->Files);
}

// A launcher reads only the members of an entry it knows, so an entry may gain members a later launcher
// needs; this one passes over them as an older one passes over "m".
TEST(ManifestMapTest, an_entry_holds_its_map_in_one_pointer_and_a_copy_owns_its_own) {
    // Nearly no entry has a map, so one costs a pointer, not a whole string, in each of 300,000 entries.
    EXPECT_EQ(sizeof(MFile::Map), sizeof(void*));

    MFile a{"models/gta3.img", 20, kHashA};
    a.Map = kMap;
    MFile b = a;
    EXPECT_EQ(b.Map, kMap);
    EXPECT_EQ(b, a);
    a.Map.clear();
    EXPECT_EQ(b.Map, kMap) << "clearing the original leaves the copy's map";
    EXPECT_NE(b, a);
    b = a;
    EXPECT_TRUE(b.Map.empty());
    EXPECT_EQ(b, a);

    // Empty text set as a map is no map: it compares equal to none and is not written.
    b.Map = std::string();
    EXPECT_TRUE(b.Map.empty());
    EXPECT_EQ(b, a);
    EXPECT_EQ(json::encode(b), R"({"p":"models/gta3.img","s":20,"h":")" + kHashA + "\"}");
}

TEST(ManifestMapTest, entry_members_it_does_not_know_leave_the_entry_as_it_is) {
    for (const std::string& members :
         {R"(,"z":{"m":[1,{"x":"y"}]},"mm":")" + kMap + "\"", std::string(R"(,"later":[[]])")}) {
        auto m = DecodeManifest(docWithEntry(members));
        ASSERT_TRUE(m) << members << ": " << m.error().text();
        ASSERT_TRUE(m->Validate());
        EXPECT_EQ(m->Files[1], (MFile{"models/gta3.img", 20, kHashA, ""})) << members;
    }
}

}  // namespace
}  // namespace zarvek
