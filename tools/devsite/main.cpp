// zarvek-devsite --root DIR [--port N] [--rules FILE]: the test website as a program of its own, for
// browser tests and demonstrations. Prints its address when it accepts requests; ends on SIGINT or
// SIGTERM.

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <pthread.h>

#include "base/file.h"
#include "base/text.h"
#include "devsite/devsite.h"

namespace {

int usage() {
    std::fputs("usage: zarvek-devsite --root DIR [--port N] [--rules FILE]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zarvek;
    std::string root;
    std::string rulesFile;
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        std::string_view value = argv[++i];
        if (arg == "--root") {
            root = value;
        } else if (arg == "--port") {
            port = static_cast<long>(text::parseIntSaturating(value));
            if (port < 0 || port > 65535 || (port == 0 && value != "0")) {
                return usage();
            }
        } else if (arg == "--rules") {
            rulesFile = value;
        } else {
            return usage();
        }
    }
    if (root.empty()) {
        return usage();
    }

    // The signals are taken by sigwait below; every thread the site starts inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    LoopbackServerOptions options;
    options.port = static_cast<std::uint16_t>(port);
    devsite::DevSite site(root, options);
    if (!rulesFile.empty()) {
        auto text = readFile(rulesFile, 1 << 20);
        if (!text) {
            fmt::print(stderr, "zarvek-devsite: {}\n", text.error().text());
            return 1;
        }
        auto rules = devsite::parseRules(*text);
        if (!rules) {
            fmt::print(stderr, "zarvek-devsite: {}\n", rules.error().text());
            return 1;
        }
        for (auto& [path, rule] : *rules) {
            site.setRule(path, rule);
        }
    }
    if (auto r = site.start(); !r) {
        fmt::print(stderr, "zarvek-devsite: {}\n", r.error().text());
        return 1;
    }
    fmt::print("{}\n", site.url());
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    site.stop();
    return 0;
}
