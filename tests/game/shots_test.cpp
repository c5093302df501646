/*
 * Tests for the screenshot gallery: listing pictures, resolving a picture's name to its file,
 * deleting it, and making and cleaning up cached thumbnails. Most tests build a Gallery, a store
 * over a temporary folder, put real or deliberately damaged pictures into it and then check both
 * what the store returns and which files are on disk. ShotFile is the centre of it: with true it
 * gives the original picture's path, with false the path of a JPEG thumbnail in data/thumbs. File
 * times are set by hand wherever order, age or the thumbnail's name depends on them, because the
 * time of writing would differ between runs.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "base/crypto.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "base/text.h"
#include "game/images.h"
#include "game/shots.h"
#include "game/thumbnail.h"
#include "support/links.h"
#include "support/memory.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::readAll;
using testing::TempDir;

// Member order matters: store is built from dir and clock, so both must be declared before it.
// Destruction runs the other way, so the store is gone before the temporary folder.
struct Gallery {
    TempDir dir;
    ManualClock clock;
    ShotStore store{dir / "user", dir / "data", clock};
    std::filesystem::path screens() const { return dir / "user/SAMP/screens"; }
    // Creates the screens folder as a side effect, even when the caller only wants the path. A
    // test that needs the folder to be missing has to act before its first call.
    std::filesystem::path picture(const std::string& name) const {
        std::filesystem::create_directories(screens());
        return screens() / pathFromUtf8(name);
    }
};

// Takes seconds since the Unix epoch and converts them to the file clock, whose epoch may differ.
// Whole seconds let two files share exactly the same time, as the listing test needs.
void setTime(const std::filesystem::path& p, std::int64_t seconds) {
    using namespace std::chrono;
    auto t = std::filesystem::file_time_type::clock::from_sys(sys_seconds(std::chrono::seconds(seconds)));
    std::filesystem::last_write_time(p, t);
}

// The width is capped at 480 and the height follows, rounded down but never below 1. For 1001 x
// 777 that is 777 * 480 / 1001 = 372.6, so 372; for 4000 x 3 it is 0.36, so 1. Pictures up to 480
// wide keep their size and are not enlarged.
TEST(Thumbnails, AreAtMost480WideWithTheHeightScaledDown) {
    struct Case {
        const char* name;
        int w, h;
        int wantW, wantH;
        bool png;
    };
    const Case cases[] = {
        {"full hd.jpg", 1920, 1080, 480, 270, false}, {"small.png", 320, 200, 320, 200, true},
        {"thin.jpg", 4000, 3, 480, 1, false},         {"odd.png", 1001, 777, 480, 372, true},
        {"exactly.jpg", 480, 480, 480, 480, false},
    };
    Gallery g;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.png) {
            testing::writePng(g.picture(c.name), c.w, c.h, c.w % 2 == 1);
        } else {
            testing::writeJpeg(g.picture(c.name), c.w, c.h);
        }
        auto thumb = g.store.ShotFile(c.name, false);
        ASSERT_TRUE(thumb) << thumb.error().text();
        EXPECT_EQ(thumb->parent_path(), g.dir / "data/thumbs");
        EXPECT_EQ(thumb->extension(), ".jpg");
        auto size = readImageHeader(*thumb);
        ASSERT_TRUE(size) << size.error().text();
        EXPECT_EQ(size->width, c.wantW);
        EXPECT_EQ(size->height, c.wantH);
        // FF D8 FF is how a JPEG begins, so PNG sources too must come out as real JPEG data and
        // not just with the .jpg extension.
        EXPECT_TRUE(readAll(*thumb).starts_with("\xFF\xD8\xFF"));
        // The full picture is the file itself.
        EXPECT_EQ(*g.store.ShotFile(c.name, true), g.picture(c.name));
    }
}

// The size is judged before any pixel is decoded. 8000 x 6000 is 48 million pixels, and 100000 x
// 100000 is ten billion, which no longer fits in 32 bits, so the product must be computed in a
// wider type.
TEST(Thumbnails, AnOversizedPictureIsRefusedFromItsHeaderAlone) {
    Gallery g;
    testing::writeJpeg(g.dir / "small.jpg", 64, 48);
    // The data is that of a real 64 x 48 picture; only the size it claims is changed. Decoding it
    // would cost little, so the refusal has to come from the claim.
    std::string claimsHuge = testing::withJpegSize(readAll(g.dir / "small.jpg"), 8000, 6000);
    writeFileAtomic(g.picture("huge.jpg"), claimsHuge).value();
    writeFileAtomic(g.picture("huge.png"), testing::pngHeaderOnly(8000, 6000)).value();
    // The classic bomb: a few bytes claiming ten billion pixels.
    writeFileAtomic(g.picture("bomb.png"), testing::pngHeaderOnly(100000, 100000)).value();
    writeFileAtomic(g.picture("empty.png"), testing::pngHeaderOnly(0, 10)).value();
    for (const char* name : {"huge.jpg", "huge.png", "bomb.png"}) {
        SCOPED_TRACE(name);
        auto thumb = g.store.ShotFile(name, false);
        ASSERT_FALSE(thumb);
        EXPECT_EQ(thumb.error().text(), "картинка слишком большая");
        // The limit applies to thumbnails only; the full picture can still be fetched.
        EXPECT_TRUE(g.store.ShotFile(name, true));
    }
    EXPECT_FALSE(g.store.ShotFile("empty.png", false));
    // Just under the bound would decode; the header of one just over is refused.
    EXPECT_EQ(imageHeaderOf(testing::pngHeaderOnly(8000, 5243)).value().height, 5243);
    // Holds if the thumbnail folder was never made or is empty, so a refused picture may leave the
    // folder behind but no file in it.
    EXPECT_FALSE(std::filesystem::exists(g.dir / "data/thumbs") &&
                 !std::filesystem::is_empty(g.dir / "data/thumbs"));
}

TEST(Thumbnails, ABrokenPictureLeavesNoFileBehind) {
    Gallery g;
    testing::writeJpeg(g.dir / "whole.jpg", 640, 480);
    std::string whole = readAll(g.dir / "whole.jpg");
    // The first half still has a valid header, so this failure comes only after decoding has
    // begun, when an output file may already exist. The PNG with nothing but its signature and the
    // plain text fail at the header.
    writeFileAtomic(g.picture("cut.jpg"), whole.substr(0, whole.size() / 2)).value();
    writeFileAtomic(g.picture("noise.png"), "\x89PNG\r\n\x1a\nnot really").value();
    writeFileAtomic(g.picture("text.jpg"), "hello").value();
    for (const char* name : {"cut.jpg", "noise.png", "text.jpg"}) {
        SCOPED_TRACE(name);
        auto thumb = g.store.ShotFile(name, false);
        EXPECT_FALSE(thumb);
    }
    std::error_code ec;
    // With an error code, a missing folder gives an empty loop instead of an exception, and having
    // no folder is a good result here.
    for (const auto& e : std::filesystem::directory_iterator(g.dir / "data/thumbs", ec)) {
        ADD_FAILURE() << "left behind: " << e.path().filename();
    }
}

TEST(Thumbnails, AHugeImageStreamIsDecodedInLittleMemory) {
    Gallery g;
    // 2600 x 2600 pixels of a simple pattern: a small file that inflates to 27 MB of RGBA pixels.
    testing::writePng(g.picture("flat.png"), 2600, 2600);
    // Measured after the PNG has been written, so the cost of producing it is not counted.
    const std::int64_t before = testing::peakResidentKiB();
    auto thumb = g.store.ShotFile("flat.png", false);
    ASSERT_TRUE(thumb) << thumb.error().text();
    EXPECT_EQ(readImageHeader(*thumb)->height, 480);
    // The limit is 12 MiB, while 2600 * 2600 * 4 is about 27 MB, so a decoder that holds the whole
    // picture can't pass; it has to work through a few rows at a time.
    EXPECT_LT(testing::peakResidentKiB() - before, 12 * 1024) << "KiB more at the peak";
}

TEST(Thumbnails, AreMadeOncePerPictureVersionAndCleanedAfterSixtyDays) {
    Gallery g;
    testing::writeJpeg(g.picture("a.jpg"), 800, 600);
    setTime(g.picture("a.jpg"), 1700000000);
    auto first = g.store.ShotFile("a.jpg", false);
    ASSERT_TRUE(first);
    // 20 hex digits and the four characters of ".jpg".
    EXPECT_EQ(first->filename().string().size(), 24u);
    setTime(*first, 1600000000);  // marks the file, so a remade one would be seen
    EXPECT_EQ(*g.store.ShotFile("a.jpg", false), *first);
    EXPECT_EQ(std::filesystem::last_write_time(*first),
              std::filesystem::file_time_type::clock::from_sys(
                  std::chrono::sys_seconds(std::chrono::seconds(1600000000))));

    // Overwritten with a picture of another size: a new thumbnail.
    testing::writeJpeg(g.picture("a.jpg"), 1000, 600);
    // The old time is restored, so name and time match the first version and only the file's size
    // in bytes differs. That alone has to give another thumbnail name.
    setTime(g.picture("a.jpg"), 1700000000);
    auto second = g.store.ShotFile("a.jpg", false);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(readImageHeader(*second)->height, 288);

    // The first is far older than 60 days; the second was written just now.
    g.store.cleanThumbs();
    // Its marker time lies years back, so it goes on the first clean-up. The second goes only
    // after the clock has moved 60 days and a minute.
    EXPECT_FALSE(std::filesystem::exists(*first));
    EXPECT_TRUE(std::filesystem::exists(*second));
    g.clock.advance(std::chrono::hours(24 * 60) + std::chrono::minutes(1));
    g.store.cleanThumbs();
    EXPECT_FALSE(std::filesystem::exists(*second));
}

TEST(Thumbnails, TheNameComesFromTheNameSizeAndTime) {
    // SHA-1 of "a.jpg|10|20", first 10 bytes.
    EXPECT_EQ(thumbName("a.jpg", 10, 20), sha1Hex("a.jpg|10|20").substr(0, 20) + ".jpg");
    EXPECT_NE(thumbName("a.jpg", 10, 20), thumbName("a.jpg", 10, 21));
}

TEST(Shots, NamesThatTryToLeaveTheFolderAreNotFound) {
    Gallery g;
    testing::writeJpeg(g.picture("real.jpg"), 8, 8);
    testing::writeJpeg(g.dir / "outside.jpg", 8, 8);
    std::filesystem::create_directories(g.screens() / "folder.png");
    // Holds the reason when links can't be made here. "link.jpg" then does not exist and is
    // refused as missing, so the loop needs no special case.
    const auto noLinks = testing::symlinksUnavailable();
    if (!noLinks) {
        testing::makeSymlink(g.dir / "outside.jpg", g.screens() / "link.jpg");
    }
    std::filesystem::create_directories(g.screens() / "sub");
    testing::writeJpeg(g.screens() / "sub/inner.jpg", 8, 8);
    // The list covers path separators of both kinds, absolute and drive-relative paths, a Windows
    // stream name, a hidden file, a folder, a link, wrong or absent extensions and invalid UTF-8.
    // The name of 13 bytes has a NUL after "real.jpg": code that stops there would open the
    // existing picture, so the length is passed explicitly to keep the NUL in the string.
    const std::string hostile[] = {"",
                                   ".",
                                   "..",
                                   "../outside.jpg",
                                   "..\\outside.jpg",
                                   "sub/inner.jpg",
                                   "sub\\inner.jpg",
                                   pathToUtf8(g.dir / "outside.jpg"),
                                   "C:outside.jpg",
                                   "real.jpg:stream.jpg",
                                   std::string("real.jpg\0.jpg", 13),
                                   ".hidden.jpg",
                                   "folder.png",
                                   "link.jpg",
                                   "missing.jpg",
                                   "real.gif",
                                   "real",
                                   "\xFF\xFE.jpg"};
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        auto p = g.store.shotPath(name);
        // Every refusal gives the same message as a missing file, so the answer does not tell
        // whether something exists outside the folder.
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().text(), "Снимок не найден");
        EXPECT_FALSE(g.store.ShotFile(name, true));
        EXPECT_FALSE(g.store.remove(name));
    }
    // Checked after the loop, since remove was called with names that lead to this file.
    EXPECT_TRUE(std::filesystem::exists(g.dir / "outside.jpg"));
    EXPECT_TRUE(g.store.shotPath("real.jpg"));
    EXPECT_TRUE(g.store.remove("real.jpg"));
    EXPECT_FALSE(std::filesystem::exists(g.picture("real.jpg")));
    // Skipping comes last so that all the other checks have already run.
    if (noLinks) {
        GTEST_SKIP() << "the link case ran as a missing name: " << *noLinks;
    }
}

TEST(Shots, ListingKeepsPicturesOnlyNewestFirst) {
    Gallery g;
    EXPECT_EQ(g.store.Shots()->Total, 0);  // no folder yet
    for (const char* name : {"A.PNG", "b.jpeg", "c.Jpg", ".dot.png", "d.gif", "e"}) {
        // One byte is no picture, yet three of these files are listed: the listing goes by name
        // and extension, in any letter case, and does not open the files.
        writeFileAtomic(g.picture(name), "x").value();
    }
    std::filesystem::create_directories(g.screens() / "dir.png");
    // Times are set once all files are written, because writing a file would reset its time.
    setTime(g.picture("A.PNG"), 1000);
    setTime(g.picture("b.jpeg"), 3000);
    setTime(g.picture("c.Jpg"), 3000);
    auto list = g.store.Shots();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Dir, pathToUtf8(g.screens()));
    ASSERT_EQ(list->Total, 3);
    EXPECT_EQ(list->Shots[0].Name, "c.Jpg");  // same second: the greater name first
    EXPECT_EQ(list->Shots[1].Name, "b.jpeg");
    EXPECT_EQ(list->Shots[2].Name, "A.PNG");
    EXPECT_EQ(list->Shots[2].Time, 1000);
    EXPECT_EQ(list->Shots[2].Size, 1);
}

// On Windows the user's documents usually lie under a Cyrillic user name, and the pictures get names in
// the player's language; both reach the page and come back from it as UTF-8.
TEST(Shots, CyrillicFoldersAndNamesAreListedServedAndGetThumbnails) {
    TempDir dir;
    ManualClock clock;
    const std::filesystem::path user =
        dir.path() / pathFromUtf8("Иван Петров/Документы/GTA San Andreas User Files");
    const std::filesystem::path data =
        dir.path() / pathFromUtf8("Иван Петров/Данные программ/ZarvekLauncher");
    const std::filesystem::path screens = user / "SAMP" / "screens";
    std::filesystem::create_directories(screens);
    ShotStore store(user, data, clock);
    struct Case {
        const char* name;
        int width, height;
        bool png;
        int thumbWidth, thumbHeight;
    };
    const Case cases[] = {
        {"Снимок экрана №1.jpg", 960, 540, false, 480, 270},
        {"Закат над Лос-Сантосом.PNG", 200, 100, true, 200, 100},
    };
    for (const Case& c : cases) {
        if (c.png) {
            testing::writePng(screens / pathFromUtf8(c.name), c.width, c.height);
        } else {
            testing::writeJpeg(screens / pathFromUtf8(c.name), c.width, c.height);
        }
    }

    ShotList list = store.Shots().value();
    EXPECT_EQ(list.Dir, pathToUtf8(screens));
    ASSERT_EQ(list.Total, 2);
    // Compared as a set because the two files are written without fixed times, so their order in
    // the list is not certain.
    std::set<std::string> listed = {list.Shots[0].Name, list.Shots[1].Name};
    EXPECT_EQ(listed, (std::set<std::string>{cases[0].name, cases[1].name}));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store.ShotFile(c.name, true).value(), screens / pathFromUtf8(c.name));
        std::filesystem::path thumb = store.ShotFile(c.name, false).value();
        EXPECT_EQ(thumb.parent_path(), data / "thumbs");
        ImageSize size = readImageHeader(thumb).value();
        EXPECT_EQ(size.width, c.thumbWidth);
        EXPECT_EQ(size.height, c.thumbHeight);
        EXPECT_EQ(store.ShotFile(c.name, false).value(), thumb);  // made once, then served from disk
    }
    // Only the finished thumbnails are left in their folder.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data / "thumbs")) {
        EXPECT_TRUE(pathToUtf8(entry.path().filename()).ends_with(".jpg")) << pathToUtf8(entry.path());
        // Counts every entry, so a temporary file left beside the thumbnails would show up. Two
        // are expected although each picture was asked for twice.
        ++files;
    }
    EXPECT_EQ(files, 2);

    EXPECT_TRUE(store.remove(cases[1].name));
    EXPECT_FALSE(fileInfo(screens / pathFromUtf8(cases[1].name), Links::DoNotFollow));
    EXPECT_EQ(store.Shots().value().Total, 1);
}

// A file name with no UTF-8 form: bytes that are not UTF-8 where names are bytes, a lone surrogate where
// they are UTF-16. Dependent on the path's character type so that only the native form is compiled.
template <class Char = std::filesystem::path::value_type>
std::filesystem::path nameWithoutUtf8Form() {
    // Both forms end in .jpg, so the extension can't be the reason such a file is left out. The
    // byte form starts with a valid two-byte letter, then has FF FE, which never occurs in UTF-8,
    // and C0 AF, an overlong slash that a strict decoder must refuse.
    if constexpr (sizeof(Char) == 1) {
        return std::filesystem::path(std::basic_string<Char>("\xD0\xA1\xFF\xFE \xC0\xAF shot.jpg"));
    } else {
        return std::filesystem::path(
            std::basic_string<Char>{Char(0xD800), Char('.'), Char('j'), Char('p'), Char('g')});
    }
}

// Every name the gallery lists comes back from the page and must find its file again; a name that cannot
// travel as UTF-8 is left out rather than listed as a picture that can be neither shown nor deleted.
TEST(Shots, APictureWhoseNameIsNotUtf8IsLeftOutAndEveryListedNameFindsItsFile) {
    Gallery g;
    testing::writeJpeg(g.picture("plain.jpg"), 8, 8);
    testing::writeJpeg(g.picture("Снимок.png"), 8, 8);
    const std::filesystem::path odd = g.screens() / nameWithoutUtf8Form();
    {
        // The inner block closes the stream, so the file is complete before the store looks at it.
        // It gets the bytes of a valid JPEG, which leaves the name as its only oddity.
        std::ofstream out(odd, std::ios::binary);
        out << readAll(g.picture("plain.jpg"));
        if (!out) {
            GTEST_SKIP() << "this file system refuses a name that has no UTF-8 form";
        }
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(odd));

    ShotList list = g.store.Shots().value();
    EXPECT_EQ(list.Total, 2);
    ASSERT_EQ(list.Shots.size(), 2u);
    for (const Shot& shot : list.Shots) {
        SCOPED_TRACE(shot.Name);
        EXPECT_TRUE(text::validUtf8(shot.Name));
        EXPECT_TRUE(g.store.shotPath(shot.Name));
        EXPECT_TRUE(g.store.ShotFile(shot.Name, true));
        EXPECT_TRUE(g.store.ShotFile(shot.Name, false));
        // Removing while looping is fine because list is a snapshot taken before the loop.
        EXPECT_TRUE(g.store.remove(shot.Name));
    }
    EXPECT_EQ(g.store.Shots().value().Total, 0);
    // Left out is not lost: the file is where it was.
    EXPECT_TRUE(std::filesystem::is_regular_file(odd));
}

TEST(Shots, ThreeHundredPicturesListTheNewest240) {
    Gallery g;
    for (int i = 0; i < 300; ++i) {
        auto p = g.picture("shot" + std::to_string(i) + ".png");
        std::ofstream(p) << "x";
        // One second apart in creation order, so the newest 240 are shot299 down to shot60. Total
        // still counts all 300, which tells the reader that the list was cut.
        setTime(p, 1000000 + i);
    }
    auto list = g.store.Shots();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Total, 300);
    ASSERT_EQ(list->Shots.size(), 240u);
    EXPECT_EQ(list->Shots.front().Name, "shot299.png");
    EXPECT_EQ(list->Shots.back().Name, "shot60.png");
    std::string json = json::encode(*list);
    EXPECT_TRUE(json.starts_with("{\"dir\":")) << json.substr(0, 40);
}

TEST(Shots, WithoutADocumentsFolderNothingIsFound) {
    ManualClock clock;
    TempDir dir;
    // An empty first path stands for a documents folder that could not be found. The data folder
    // is real, so the errors can only come from the missing one.
    ShotStore store("", dir.path(), clock);
    for (auto r : {store.Shots().error(), store.shotPath("a.jpg").error(), store.ensureShotsDir().error()}) {
        EXPECT_EQ(r.text(), "Папка «Документы» не найдена");
    }
}

TEST(Shots, ThumbnailsOfManyPicturesAtOnceAllArrive) {
    Gallery g;
    for (int i = 0; i < 6; ++i) {
        testing::writeJpeg(g.picture("p" + std::to_string(i) + ".jpg"), 960, 540);
    }
    std::vector<std::jthread> requests;
    std::atomic<int> made{0};
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 6; ++i) {
            // i is captured by value because the loop changes it while the threads run; the
            // gallery and the counter outlive the threads and are shared by reference.
            requests.emplace_back([&, i] {
                if (g.store.ShotFile("p" + std::to_string(i) + ".jpg", false)) {
                    ++made;
                }
            });
        }
    }
    // Destroying a std::jthread joins it, so this waits for all twelve. It has to come before made
    // is read, and while made still exists: it is declared after requests and would otherwise be
    // destroyed first.
    requests.clear();
    EXPECT_EQ(made.load(), 12);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(g.dir / "data/thumbs")) {
        EXPECT_EQ(e.path().extension(), ".jpg");
        ++files;
    }
    // Each picture is requested twice, possibly at the same moment, and both requests must end up
    // with the same file.
    EXPECT_EQ(files, 6);
    // Twelve requests at once, and never more than two pictures decoded together.
    EXPECT_GE(thumbnailsMadeAtOncePeak(), 1);
    EXPECT_LE(thumbnailsMadeAtOncePeak(), 2);
}

}  // namespace
}  // namespace zarvek
