// The shell is reached from the core's background tasks and the page's requests while the window starts.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/app_shell.h"
#include "shell/window.h"

namespace zarvek {
namespace {

class CountingWindow final : public WindowContext {
  public:
    void minimize() override { ++calls; }
    void show() override { ++calls; }
    void quit() override { ++calls; }
    Result<std::string> pickDir(const std::string&, const std::string&) override {
        ++calls;
        return std::string("/x");
    }
    std::atomic<int> calls = 0;
};

TEST(AppShellConcurrency, CallsFromManyThreadsWhileTheWindowAttachesEitherDoNothingOrReachIt) {
    AppShell shell;
    auto window = std::make_shared<CountingWindow>();
    std::atomic<bool> go = false;
    std::atomic<int> picked = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            while (!go) {
                std::this_thread::yield();
            }
            for (int i = 0; i < 2000; ++i) {
                shell.Show();
                shell.Minimize();
                if (auto r = shell.PickDir("t", ""); r && *r == "/x") {
                    ++picked;
                }
            }
        });
    }
    go = true;
    shell.attach(window);
    for (auto& c : callers) {
        c.join();
    }
    // Every pick that reached the window was counted by it; none went anywhere else.
    EXPECT_LE(picked.load(), window->calls.load());
    shell.Quit();
    EXPECT_GT(window->calls.load(), 0);
}

}  // namespace
}  // namespace zarvek
