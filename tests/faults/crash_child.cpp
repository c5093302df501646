// The process that the crash tests cut off at chosen moments, with the durability shim loaded:
//   crash_child download GAME FILES_URL MANIFEST_JSON   one job: check, download, clean up
//   crash_child settings DATA_DIR COUNT                 COUNT saves of the settings and the config cache
//   crash_child place EXE PAYLOAD                       the installer puts the bytes of PAYLOAD in as EXE
//   crash_child swap EXE                                the self-update's swap of EXE.new over EXE

#include <cstdio>
#include <string>

#include "base/exe_swap.h"
#include "base/file.h"
#include "base/http.h"
#include "base/json.h"
#include "base/path_text.h"
#include "content/config.h"
#include "content/engine.h"
#include "launcher/settings.h"
#include "setup/installer.h"

namespace {

using namespace zarvek;

int download(const std::string& game, const std::string& filesURL, const std::string& manifestPath) {
    auto text = readFile(manifestPath);
    Manifest m;
    if (!text || !json::decode(*text, m) || !m.Validate()) {
        std::fprintf(stderr, "bad manifest\n");
        return 2;
    }
    HttpClient client;
    Engine e;
    e.Dir = game;
    e.Man = m;
    e.FilesURL = filesURL;
    e.Client = &client;
    e.Threads = 2;
    e.SaveInterval = Duration::zero();  // every 50 finished files, so that saves happen mid-download
    e.Backoff = std::chrono::milliseconds(1);
    e.MaxBackoff = std::chrono::milliseconds(5);
    auto needed = e.Check(CancelToken::none());
    if (!needed) {
        return 3;
    }
    if (auto done = e.Download(CancelToken::none(), *needed); !done) {
        std::fprintf(stderr, "%s\n", done.error().text().c_str());
        return 4;
    }
    e.Finish();
    return 0;
}

int settings(const std::string& dataDir, int count) {
    settingsStore store(std::filesystem::path(dataDir) / kSettingsFileName);
    for (int i = 1; i <= count; ++i) {
        Settings s;
        s.Nick = "n" + std::to_string(i);
        s.Nicks = {s.Nick, "previous"};
        s.Launches = i;
        if (!store.save(s)) {
            return 5;
        }
        const std::string body = R"({"project":"ZARVEK PROJECT","slogan":"save )" + std::to_string(i) + "\"}";
        if (!writeFileAtomic(std::filesystem::path(dataDir) / kConfigCacheName,
                             encodeConfigCache("http://127.0.0.1:1/launcher/config.json", body))) {
            return 6;
        }
    }
    return 0;
}

int place(const std::string& exe, const std::string& payloadPath) {
    auto payload = readFile(payloadPath);
    if (!payload) {
        return 7;
    }
    if (auto placed = setup::placeExe(exe, *payload); !placed) {
        std::fprintf(stderr, "%s\n", placed.error().text().c_str());
        return 8;
    }
    return 0;
}

int swap(const std::string& exe) {
    if (auto swapped =
            swapExecutable(pathFromUtf8(exe), pathFromUtf8(exe + ".new"), pathFromUtf8(exe + ".old"));
        !swapped) {
        std::fprintf(stderr, "%s\n", swapped.error().text().c_str());
        return 9;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "download" && argc == 5) {
        return download(argv[2], argv[3], argv[4]);
    }
    if (mode == "settings" && argc == 4) {
        return settings(argv[2], std::stoi(argv[3]));
    }
    if (mode == "place" && argc == 4) {
        return place(argv[2], argv[3]);
    }
    if (mode == "swap" && argc == 3) {
        return swap(argv[2]);
    }
    std::fprintf(stderr,
                 "usage: crash_child download GAME FILES_URL MANIFEST | settings DATA_DIR COUNT | place EXE "
                 "PAYLOAD | swap EXE\n");
    return 1;
}
