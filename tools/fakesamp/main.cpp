// zarvek-fakesamp: SA-MP query servers on 127.0.0.1 for tests and the demo.
//   zarvek-fakesamp --server NAME:PORT [--server NAME:PORT ...] [--password] [--silent] [--players N]
//   zarvek-fakesamp --config FILE.json   (a list of servers: hostname, port, players, rules, silent, ...)
// Prints one line "NAME 127.0.0.1:PORT" per server when all answer; ends on SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pthread.h>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "fakesamp/fakesamp.h"

namespace {

int usage() {
    std::fputs(
        "usage: zarvek-fakesamp --server NAME:PORT [--server NAME:PORT ...] [--password] [--silent] "
        "[--players N] [--delay-ms N]\n"
        "       zarvek-fakesamp --config FILE.json\n",
        stderr);
    return 2;
}

std::vector<zarvek::FakePlayer> samplePlayers(long n) {
    static const char* const names[] = {"Ivan_Petrov",      "Anna_Smirnova", "Oleg_Volkov",
                                        "Maria_Kuznetsova", "Sergey_Popov",  "Elena_Sokolova",
                                        "Dmitry_Lebedev",   "Olga_Kozlova"};
    std::vector<zarvek::FakePlayer> players;
    for (long i = 0; i < n; ++i) {
        players.push_back(
            {fmt::format("{}{}", names[i % 8], i >= 8 ? std::to_string(i / 8) : ""), (i * 37) % 500});
    }
    return players;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zarvek;
    std::vector<FakeServerSpec> specs;
    FakeServerSpec flags;
    long players = 3;
    bool playersGiven = false;
    std::string config;
    std::vector<std::string> servers;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--server") {
            const char* v = next();
            if (v == nullptr) {
                return usage();
            }
            servers.emplace_back(v);
        } else if (a == "--config") {
            const char* v = next();
            if (v == nullptr) {
                return usage();
            }
            config = v;
        } else if (a == "--password") {
            flags.password = true;
        } else if (a == "--silent") {
            flags.silent = true;
        } else if (a == "--players" || a == "--delay-ms") {
            const char* v = next();
            if (v == nullptr) {
                return usage();
            }
            long n = static_cast<long>(text::parseIntSaturating(v));
            if (n < 0 || n > 1000) {
                return usage();
            }
            if (a == "--players") {
                players = n;
                playersGiven = true;
            } else {
                flags.delayMs = n;
            }
        } else {
            return usage();
        }
    }
    if (!config.empty()) {
        auto data = readFile(config, 1 << 20);
        if (!data || !json::decode(*data, specs)) {
            std::fprintf(stderr, "zarvek-fakesamp: cannot read %s\n", config.c_str());
            return 1;
        }
    }
    for (const std::string& s : servers) {
        std::size_t colon = s.rfind(':');
        if (colon == std::string::npos) {
            return usage();
        }
        FakeServerSpec spec = flags;
        spec.hostname = s.substr(0, colon);
        spec.port = text::parseIntSaturating(s.substr(colon + 1));
        if (spec.port < 0 || spec.port > 65535) {
            return usage();
        }
        spec.players = samplePlayers(playersGiven ? players : 3);
        spec.rules = {{"version", "0.3.7"}, {"weburl", "zarvek.example"}, {"mapname", "San Andreas"}};
        specs.push_back(std::move(spec));
    }
    if (specs.empty()) {
        return usage();
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::vector<std::unique_ptr<FakeSampServer>> running;
    for (const FakeServerSpec& spec : specs) {
        auto server = FakeSampServer::start(spec);
        if (!server) {
            std::fprintf(stderr, "zarvek-fakesamp: %s\n", server.error().text().c_str());
            return 1;
        }
        std::printf("%s 127.0.0.1:%u\n", spec.hostname.c_str(), static_cast<unsigned>((*server)->port()));
        running.push_back(std::move(*server));
    }
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    return 0;
}
