// zarvek-fakesamp: SA-MP query servers on 127.0.0.1 for tests and the demo.
//   zarvek-fakesamp --server NAME:PORT [--server NAME:PORT ...] [--password] [--silent] [--players N]
//   zarvek-fakesamp --config FILE.json   (a list of servers: hostname, port, players, rules, silent, ...)
// Prints one line "NAME 127.0.0.1:PORT" per server when all answer; ends when told to stop
// (cli/stop_signal.h).

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "base/json.h"
#include "base/path_text.h"
#include "base/text.h"
#include "cli/cli.h"
#include "cli/stop_signal.h"
#include "fakesamp/fakesamp.h"

namespace {

// Names repeat in groups of eight, and from the second round on the round number is appended, so
// no two players share a name: i = 9 gives Anna_Smirnova1 with score 9 * 37 % 500 = 333. The
// result depends on n alone, so the same count gives the same list each time; n = 0 gives an empty
// list.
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
    std::vector<FakeServerSetup> setups;
    // The options --password, --silent and --delay-ms write here, and each --server starts as a
    // copy of it; servers from --config keep the values decoded from their own JSON.
    FakeServerSetup flags;
    long players = 3;
    std::string config;
    std::vector<std::string> servers;
    CLI::App program(
        fmt::format("Серверы SA-MP на 127.0.0.1, отвечающие на запросы, для тестов и демонстрации. "
                    "Печатает строку «ИМЯ 127.0.0.1:ПОРТ» на каждый сервер, когда все отвечают; "
                    "завершается по {}.",
                    cli::StopSignal::stopHint()),
        "zarvek-fakesamp");
    cli::prepare(program);
    program.add_option("--server", servers, "сервер ИМЯ:ПОРТ (можно несколько)")->type_name("NAME:PORT");
    program
        .add_option("--config", config, "список серверов (JSON: hostname, port, players, rules, silent...)")
        ->type_name("FILE");
    program.add_flag("--password", flags.password, "серверы с паролем");
    program.add_flag("--silent", flags.silent, "серверы, которые не отвечают");
    CLI::Option* playersOption = program.add_option("--players", players, "игроков на сервере (3)")
                                     ->type_name("N")
                                     ->check(cli::wholeNumber(0, 1000));
    program.add_option("--delay-ms", flags.delayMs, "задержка ответа в мс")
        ->type_name("N")
        ->check(cli::wholeNumber(0, 1000));
    if (auto exit = cli::parse(program, argc, argv)) {
        return *exit;
    }
    const bool playersGiven = playersOption->count() > 0;
    if (!config.empty()) {
        auto data = readFile(pathFromUtf8(config), 1 << 20);
        if (!data) {
            return cli::failed(program, data.error());
        }
        // Decoding fills setups before the --server loop appends to it, so both options can be
        // combined and the configured servers come first in the printed lines.
        if (auto decoded = json::decode(*data, setups); !decoded) {
            return cli::failed(program, Error::wrapf(decoded.error(), "не удалось прочитать {}: {}", config));
        }
    }
    for (const std::string& s : servers) {
        // The last colon splits the name from the port, so the name may itself hold colons:
        // "A:B:7777" becomes hostname "A:B" and port 7777.
        std::size_t colon = s.rfind(':');
        if (colon == std::string::npos) {
            return cli::usageError(program, fmt::format("--server {}: нужно ИМЯ:ПОРТ", text::quote(s)));
        }
        FakeServerSetup setup = flags;
        setup.hostname = s.substr(0, colon);
        setup.port = text::parseIntSaturating(s.substr(colon + 1));
        // Port 0 is accepted and asks for any free port; the one actually taken is read back from
        // the running server when its line is printed.
        if (setup.port < 0 || setup.port > 65535) {
            return cli::usageError(
                program, fmt::format("--server {}: порт — целое число от 0 до 65535", text::quote(s)));
        }
        setup.players = samplePlayers(playersGiven ? players : 3);
        setup.rules = {{"version", "0.3.7"}, {"weburl", "zarvek.example"}, {"mapname", "San Andreas"}};
        setups.push_back(std::move(setup));
    }
    if (setups.empty()) {
        return cli::usageError(program, "укажите --server или --config");
    }

    // Before the servers start their threads: they must leave the signals to the wait below.
    cli::StopSignal stop;

    // Holds the servers for the rest of main. It is declared after stop, so on each return from
    // here, a failed start included, the servers already running are destroyed before the stop
    // signal object.
    std::vector<std::unique_ptr<FakeSampServer>> running;
    for (const FakeServerSetup& setup : setups) {
        auto server = FakeSampServer::start(setup);
        if (!server) {
            return cli::failed(program, server.error());
        }
        std::printf("%s 127.0.0.1:%u\n", setup.hostname.c_str(), static_cast<unsigned>((*server)->port()));
        running.push_back(std::move(*server));
    }
    // Output to a pipe is normally buffered, so without the flush a program waiting for these
    // lines could see nothing while this one blocks in the wait below.
    std::fflush(stdout);
    stop.wait();
    return 0;
}
