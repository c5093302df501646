// zarvek-devsite --root DIR [--port N] [--rules FILE]: the test website as a program of its own, for
// browser tests and demonstrations. Prints its address when it accepts requests; ends when told to stop
// (cli/stop_signal.h) and lets the stalled answers go on when told to release.

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/file.h"
#include "base/path_text.h"
#include "cli/cli.h"
#include "cli/stop_signal.h"
#include "devsite/devsite.h"

int main(int argc, char** argv) {
    using namespace zarvek;
    std::string root;
    std::string rulesFile;
    std::uint16_t port = 0;
    CLI::App program(
        fmt::format(
            "Тестовый сайт проекта на 127.0.0.1, который по заданным правилам может ошибаться нарочно. "
            "Печатает свой адрес, когда готов; завершается по {}; по {} отпускает ответы, задержанные "
            "правилом stall.",
            cli::StopSignal::stopHint(), cli::StopSignal::releaseHint()),
        "zarvek-devsite");
    program.footer(
        "Отвечает только процессам того же пользователя: подключения других пользователей закрываются без "
        "ответа.");
    cli::prepare(program);
    program.add_option("--root", root, "папка, файлы которой сайт отдаёт")->type_name("DIR")->required();
    program.add_option("--port", port, "порт на 127.0.0.1; 0 — любой свободный")
        ->type_name("N")
        ->check(cli::portNumber());
    program.add_option("--rules", rulesFile, "файл правил ошибок (JSON)")->type_name("FILE");
    if (auto exit = cli::parse(program, argc, argv)) {
        return *exit;
    }

    // Before the site starts its threads: they must leave the signals to the wait below.
    cli::StopSignal stop(cli::StopSignal::Release::Listened);

    LoopbackServerOptions options;
    options.port = port;
    if (auto relaxed = relaxSameUserRuleWhereItCannotWork(options); !relaxed.empty()) {
        fmt::print(stderr, "zarvek-devsite: {}\n", relaxed);
    }
    devsite::DevSite site(pathFromUtf8(root), options);
    if (!rulesFile.empty()) {
        auto text = readFile(pathFromUtf8(rulesFile), 1 << 20);
        if (!text) {
            return cli::failed(program, text.error());
        }
        auto rules = devsite::parseRules(*text);
        if (!rules) {
            return cli::failed(program, rules.error());
        }
        for (auto& [path, rule] : *rules) {
            site.setRule(path, rule);
        }
    }
    if (auto r = site.start(); !r) {
        return cli::failed(program, r.error());
    }
    fmt::print("{}\n", site.url());
    std::fflush(stdout);

    // A release lets every stalled answer go on, so a test decides when a "stall" rule ends.
    while (stop.wait() == cli::StopSignal::Event::Release) {
        site.release();
    }
    site.stop();
    return 0;
}
