#include <gtest/gtest.h>

#include <set>

#include "base/path_text.h"
#include "launcher_fixture.h"

namespace zarvek {
namespace {

using testing::LauncherWorld;
using testing::waitFor;
using testing::waitPhase;

// What the page does with each polled document: a notice whose id it has not seen yet is shown, every
// other one is left alone. Returns the texts the page would show for this poll.
struct Page {
    std::set<int> shown;
    std::vector<std::string> poll(Launcher& l) {
        std::vector<std::string> texts;
        for (const Toast& t : l.Snapshot().Toasts) {
            if (shown.insert(t.ID).second) {
                texts.push_back(t.Text);
            }
        }
        return texts;
    }
};

using Texts = std::vector<std::string>;

TEST(Notices, ANoticeIsShownOnceAcrossPollsRefreshesAndItsTwentySeconds) {
    LauncherWorld w;
    ManualClock clock;
    auto l = w.make([&](Options& o) { o.clock = &clock; });
    w.project.publish("1.0", {{"gta_sa.exe", "MZ game 1.0"}, {"data/main.cfg", "fps=60\n"}});
    l->Refresh();
    ASSERT_EQ(l->Snapshot().Phase, "install");
    ASSERT_TRUE(l->Install(pathToUtf8(w.gameDir())));
    ASSERT_EQ(waitPhase(*l, "ready").Phase, "ready");
    l->waitForTasks();

    Page page;
    EXPECT_EQ(page.poll(*l), Texts{"Игра установлена. Можно играть!"});
    // The next polls still carry it, under the same id: the page has nothing new to show.
    const Snapshot again = l->Snapshot();
    ASSERT_EQ(again.Toasts.size(), 1u);
    EXPECT_TRUE(page.shown.contains(again.Toasts[0].ID));
    EXPECT_EQ(page.poll(*l), Texts{});
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(page.poll(*l), Texts{});

    // A refresh with the same build in force finds nothing to do and says nothing.
    l->Refresh();
    l->waitForTasks();
    EXPECT_EQ(l->Snapshot().Phase, "ready");
    EXPECT_EQ(page.poll(*l), Texts{});

    // Past its twenty seconds it leaves the document and does not come back.
    clock.advance(std::chrono::seconds(10));
    EXPECT_TRUE(l->Snapshot().Toasts.empty());
    l->Refresh();
    l->waitForTasks();
    EXPECT_TRUE(l->Snapshot().Toasts.empty());
    EXPECT_EQ(page.poll(*l), Texts{});

    // The next notice has an id the page has not used, so it is shown, once.
    ASSERT_TRUE(l->Verify());
    waitFor(*l, [](const Snapshot& s) { return s.Phase == "ready" && !s.Toasts.empty(); });
    EXPECT_EQ(page.poll(*l), Texts{"Проверка завершена: все файлы в порядке"});
    EXPECT_EQ(page.poll(*l), Texts{});
    EXPECT_EQ(page.shown.size(), 2u);
}

}  // namespace
}  // namespace zarvek
