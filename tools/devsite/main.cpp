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
#include "cli/cli.h"
#include "devsite/devsite.h"

int main(int argc, char** argv) {
    using namespace zarvek;
    std::string root;
    std::string rulesFile;
    std::uint16_t port = 0;
    CLI::App program(
        "Тестовый сайт проекта на 127.0.0.1, который по заданным правилам может ошибаться нарочно. "
        "Печатает свой адрес, когда готов; завершается по SIGINT или SIGTERM; по SIGUSR1 отпускает ответы, "
        "задержанные правилом stall.",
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

    // The signals are taken by sigwait below; every thread the site starts inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    LoopbackServerOptions options;
    options.port = port;
    devsite::DevSite site(root, options);
    if (!rulesFile.empty()) {
        auto text = readFile(rulesFile, 1 << 20);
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

    // SIGUSR1 lets every stalled answer go on, so a test decides when a "stall" rule ends.
    int received = 0;
    while (sigwait(&signals, &received) == 0 && received == SIGUSR1) {
        site.release();
    }
    site.stop();
    return 0;
}
