// zarvek-serve end to end: the real program, configured by the release tool for a project site on
// 127.0.0.1, installs the game through its API.

#include <gtest/gtest.h>

#include <optional>

#include <boost/json.hpp>

#include "api/handler.h"
#include "base/crypto.h"
#include "base/http.h"
#include "base/json.h"
#include "base/path_text.h"
#include "content/defaults.h"
#include "content/launcher_info.h"
#include "content/signed.h"
#include "launcher/launcher_fixture.h"
#include "support/raw_http.h"
#include "support/run_program.h"

namespace zarvek {
namespace {

using testing::LauncherWorld;

// A child process whose standard output is read line by line.
class Child {
  public:
    Child(const std::filesystem::path& exe, const std::vector<std::string>& args,
          const std::vector<std::string>& env)
        : program_(exe, args, env) {}
    std::string readLine() { return program_.readLine(); }
    // Waits for the child to end by itself; its exit code.
    int wait() { return program_.waitExit(); }
    // Asks it to stop; its exit code, or nullopt when the system cannot carry the request.
    std::optional<int> terminate() {
        const int code = program_.stop();
        if (code == testing::RunningProgram::kStopNotDelivered) {
            return std::nullopt;
        }
        return code;
    }

  private:
    testing::RunningProgram program_;
};

constexpr const char* kNoConsole =
    "no console carries a Ctrl+Break to the program here (Wine without a terminal); the stop is left untried";

// Stops the program and expects it to end cleanly; skips the rest where the stop cannot be sent.
#define EXPECT_STOPS_CLEANLY(child)                          \
    do {                                                     \
        const std::optional<int> code = (child).terminate(); \
        if (!code) {                                         \
            GTEST_SKIP() << kNoConsole;                      \
        }                                                    \
        EXPECT_EQ(*code, 0);                                 \
    } while (false)

struct Answer {
    int status = 0;
    std::string body;
    HttpResponseHead head;
};

Answer request(HttpClient& client, const std::string& url,
               std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest r;
    r.url = url;
    r.headers = std::move(headers);
    r.cancel = CancelToken::make().withTimeout(std::chrono::seconds(10));
    Answer a;
    auto head = client.stream(
        r,
        [&](const HttpResponseHead& h) -> Status {
            a.head = h;
            a.status = h.status;
            return {};
        },
        [&](std::string_view block) -> Status {
            a.body += block;
            return {};
        });
    EXPECT_TRUE(head) << url;
    return a;
}

TEST(Serve, InstallsTheGameThroughItsApiAndStopsOnASignal) {
    LauncherWorld w;
    w.project.publish("1.0", {{"gta_sa.exe", "MZ game"}, {"models/car.dff", std::string(50000, 'c')}});
    const auto exe = w.dirs / "bin/zarvek-serve";
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(ZARVEK_SERVE_EXE, exe);
    auto configured =
        testing::runProgram(ZARVEK_PUBLISH_EXE, {"defaults", "--exe", pathToUtf8(exe), "--version", "1.1",
                                                 "--config-url", w.project.configURL(), "--pubkey",
                                                 EncodePublicKey(w.project.key().publicKey()), "--no-setup"});
    ASSERT_EQ(configured.exitCode, 0) << configured.err;

    Child serve(exe,
                {"--port", "0", "--data-dir", pathToUtf8(w.dirs / "data"), "--user-files-dir",
                 pathToUtf8(w.dirs / "files")},
                {"HOME=" + pathToUtf8(w.dirs / "home")});
    const std::string base = serve.readLine();
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
    HttpClient client;

    std::string phase;
    for (int i = 0; i < 2000 && phase != "install"; ++i) {
        auto state = request(client, base + "api/state");
        ASSERT_EQ(state.status, 200);
        phase = boost::json::parse(state.body).as_object()["phase"].as_string().c_str();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(phase, "install");

    EXPECT_EQ(request(client, base + "api/do?a=install").status, 403);
    auto install = request(client, base + "api/do?a=install", {{"X-Zarvek", "1"}});
    EXPECT_EQ(install.body, "{\"ok\":true,\"data\":null}\n");
    for (int i = 0; i < 2000 && phase != "ready"; ++i) {
        phase = boost::json::parse(request(client, base + "api/state").body)
                    .as_object()["phase"]
                    .as_string()
                    .c_str();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(phase, "ready");
    // The default game folder: below HOME here; on Windows below the user's own folders, which no
    // variable moves.
    const auto state = boost::json::parse(request(client, base + "api/state").body);
    const std::string gameDir(state.at("game").at("dir").as_string());
#ifndef _WIN32
    EXPECT_EQ(pathFromUtf8(gameDir), w.dirs / "home/Games/ZARVEK PROJECT");
#endif
    EXPECT_EQ(testing::readAll(pathFromUtf8(gameDir) / "models/car.dff"), std::string(50000, 'c'));

    // Pages of other origins get nothing, even through a name that points here.
    auto port = base.substr(std::string("http://127.0.0.1:").size());
    port.pop_back();
    EXPECT_EQ(request(client, base + "api/state", {{"Host", "evil.example:" + port}}).status, 403);
    EXPECT_EQ(request(client, base + "api/state", {{"Host", "localhost:" + port}}).status, 200);
    auto page = request(client, base);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_EQ(page.head.header("content-security-policy"), std::string(kContentSecurityPolicy));

    EXPECT_STOPS_CLEANLY(serve);
}

// After its own self-update the new copy starts while the old one still holds the port: with
// "--after-update" it waits for the port and comes up on it, as it was started.
TEST(Serve, AfterItsSelfUpdateItWaitsForItsPortAndComesBackOnIt) {
    LauncherWorld w;
    testing::HeldPort holder;
    const std::string port = std::to_string(holder.port());

    Child serve(ZARVEK_SERVE_EXE,
                {"--after-update", "--port", port, "--data-dir", pathToUtf8(w.dirs / "data"),
                 "--user-files-dir", pathToUtf8(w.dirs / "files")},
                {"HOME=" + pathToUtf8(w.dirs / "home")});
    // The previous copy lets go a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    holder.release();
    EXPECT_EQ(serve.readLine(), "http://127.0.0.1:" + port + "/");
    EXPECT_STOPS_CLEANLY(serve);
}

// zarvek-serve replaced by its own self-update starts the new build with the words it runs with, the port
// it got included, so that it comes back as it was and the open page keeps its address.
TEST(Serve, ItsSelfUpdateStartsTheNewBuildWithItsOwnArguments) {
#ifdef _WIN32
    GTEST_SKIP()
        << "the new build here is a shell script; the Windows self-update is covered by the launcher's tests";
#endif
    LauncherWorld w;
    w.project.publish("1.0", {{"gta_sa.exe", "MZ game"}});
    const auto exe = w.dirs / "bin/zarvek-serve";
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(ZARVEK_SERVE_EXE, exe);
    auto configured =
        testing::runProgram(ZARVEK_PUBLISH_EXE, {"defaults", "--exe", pathToUtf8(exe), "--version", "1.1",
                                                 "--config-url", w.project.configURL(), "--pubkey",
                                                 EncodePublicKey(w.project.key().publicKey()), "--no-setup"});
    ASSERT_EQ(configured.exitCode, 0) << configured.err;
    // The new build: a script that records how it was started, carrying a block of its version.
    Defaults next;
    next.Version = "9.9";
    next.ConfigURLs = {w.project.configURL()};
    next.PubKey = EncodePublicKey(w.project.key().publicKey());
    const std::string build =
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started.tmp\"\n"
        "mv \"$(dirname \"$0\")/started.tmp\" \"$(dirname \"$0\")/started.txt\"\nexit 0\n# " +
        *MakeBlob(next) + "\n";
    w.project.site().write("launcher/files/zarvek-serve-new", build);
    LauncherInfo info;
    info.Version = "9.9";
    info.URL = "files/zarvek-serve-new";
    info.Size = static_cast<std::int64_t>(build.size());
    info.Hash = sha256Hex(build);
    w.project.writeSigned("launcher/launcher.json", "launcher", json::encode(info));

    const std::string data = pathToUtf8(w.dirs / "data");
    const std::string files = pathToUtf8(w.dirs / "files");
    Child serve(exe, {"--port", "0", "--data-dir", data, "--user-files-dir", files},
                {"HOME=" + pathToUtf8(w.dirs / "home")});
    const std::string base = serve.readLine();
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
    const std::string port = base.substr(17, base.size() - 18);
    HttpClient client;
    bool offered = false;
    for (int i = 0; i < 2000 && !offered; ++i) {
        auto state = request(client, base + "api/state");
        offered = !boost::json::parse(state.body).as_object()["update"].is_null();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(offered);
    EXPECT_EQ(request(client, base + "api/do?a=update", {{"X-Zarvek", "1"}}).status, 200);
    // The old copy ends by itself once the new one is started.
    EXPECT_EQ(serve.wait(), 0);
    // The new build runs detached; its record appears in one rename.
    for (int i = 0; i < 2000 && !std::filesystem::exists(w.dirs / "bin/started.txt"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(
        testing::readAll(w.dirs / "bin/started.txt"),
        "--after-update\n--port\n" + port + "\n--data-dir\n" + data + "\n--user-files-dir\n" + files + "\n");
}

}  // namespace
}  // namespace zarvek
