/*
 * Checks how the index of a game folder is turned into text, stored and read back. encodeIndex
 * makes the text, indexPath gives its place in the state folder and LoadIndex reads it from there.
 * parseIndex can report a failure, while LoadIndex returns an index in every case, so a missing or
 * damaged file shows up as one without version or files.
 */
#include <gtest/gtest.h>

#include "base/file.h"
#include "content/index.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::TempDir;

TEST(Index, IsWrittenCompactlyWithPathsInAscendingOrder) {
    Index index;
    index.Version = "2.1";
    // Added before A.txt on purpose, as the output must be sorted: capital A comes before small b.
    // The time has 19 digits, more than a double holds exactly, so it must be written as an
    // integer.
    index.Files["b/x.dat"] = idxEntry{3, 1700000000123456789, std::string(64, 'a')};
    index.Files["A.txt"] = idxEntry{0, 5, std::string(64, 'b')};
    EXPECT_EQ(encodeIndex(index), "{\"version\":\"2.1\",\"files\":{\"A.txt\":{\"s\":0,\"m\":5,\"h\":\"" +
                                      std::string(64, 'b') +
                                      "\"},\"b/x.dat\":{\"s\":3,\"m\":1700000000123456789,\"h\":\"" +
                                      std::string(64, 'a') + "\"}}}");
}

TEST(Index, RoundTripsThroughTheStateFolder) {
    TempDir dir;
    Index index;
    index.Version = "7";
    // A path outside ASCII and a negative time must both come back unchanged.
    index.Files["data/обои.png"] = idxEntry{12, -1, std::string(64, 'c')};
    ASSERT_TRUE(writeFileAtomic(indexPath(dir.path()), encodeIndex(index)));
    EXPECT_EQ(indexPath(dir.path()), dir.path() / ".zarvek" / "index.json");
    Index loaded = LoadIndex(dir.path());
    EXPECT_EQ(loaded.Version, "7");
    ASSERT_EQ(loaded.Files.size(), 1u);
    EXPECT_EQ(loaded.Files["data/обои.png"], index.Files["data/обои.png"]);
}

TEST(Index, AMissingFileIsAnEmptyIndex) {
    TempDir dir;
    Index loaded = LoadIndex(dir / "nowhere");
    EXPECT_TRUE(loaded.Version.empty());
    EXPECT_TRUE(loaded.Files.empty());
}

// Unknown members appear at both levels, "extra" beside the files and "q" inside an entry, and
// neither may spoil the known ones.
TEST(Index, MembersMatchIgnoringCaseAndUnknownOnesAreIgnored) {
    auto index = parseIndex(R"({"VERSION":"3","extra":[1,2],"Files":{"a":{"S":1,"m":2,"h":"x","q":true}}})");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->Version, "3");
    EXPECT_EQ(index->Files["a"], (idxEntry{1, 2, "x"}));
}

// Every damaged index is an empty one: it costs a full hash of the folder and nothing else.
TEST(Index, ADamagedFileIsAFreshEmptyIndex) {
    // Covers text that is no JSON, a wrong type at each level, a number too large for a double
    // (1e400) and text after a complete object.
    const char* damaged[] = {
        "",
        "not json at all",
        "{\"version\":\"1\",\"files\":{\"a\":{\"s\":1,",  // cut off
        "{\"version\":\"1\"}",                            // no files
        "{\"version\":\"1\",\"files\":null}",
        "{\"version\":\"1\",\"files\":[]}",
        "{\"version\":1,\"files\":{}}",
        "{\"version\":\"1\",\"files\":{\"a\":{\"s\":\"big\",\"m\":1,\"h\":\"x\"}}}",
        "{\"version\":\"1\",\"files\":{\"a\":{\"s\":1e400,\"m\":1,\"h\":\"x\"}}}",
        "{\"version\":\"1\",\"files\":{\"a\":7}}",
        "[]",
        "null",
        "\"text\"",
        "{\"files\":{}} trailing",
    };
    for (const char* text : damaged) {
        TempDir dir;
        ASSERT_TRUE(writeFileAtomic(indexPath(dir.path()), text));
        Index loaded = LoadIndex(dir.path());
        EXPECT_TRUE(loaded.Version.empty()) << text;
        EXPECT_TRUE(loaded.Files.empty()) << text;
    }
}

TEST(Index, AFolderInPlaceOfTheFileIsAnEmptyIndex) {
    TempDir dir;
    // Creates index.json itself as a folder with something in it, so the path exists but cannot be
    // read as a file.
    std::filesystem::create_directories(indexPath(dir.path()) / "x");
    EXPECT_TRUE(LoadIndex(dir.path()).Files.empty());
}

// A null version is accepted, unlike null files, which the damaged cases above treat as an empty
// index.
TEST(Index, NullEntriesAndAnEmptyObjectAreAccepted) {
    auto index = parseIndex(R"({"version":null,"files":{}})");
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->Files.empty());
}

}  // namespace
}  // namespace zarvek
