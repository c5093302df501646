/*
 * Forwards window operations to a WindowContext that is attached later, when the window starts.
 * Each operation takes its own copy of the shared pointer under the mutex and then calls the
 * window with the mutex released, so a long call such as the folder picker blocks no other
 * operation and the context stays alive meanwhile.
 */
#include "app/app_shell.h"

#include "platform/process.h"
#include "shell/window.h"

namespace zarvek {

void AppShell::attach(std::shared_ptr<WindowContext> context) {
    MutexLock lock(mu_);
    ctx_ = std::move(context);
}

std::shared_ptr<WindowContext> AppShell::context() const {
    MutexLock lock(mu_);
    return ctx_;
}

void AppShell::Minimize() {
    if (auto c = context()) {
        c->minimize();
    }
}

void AppShell::OpenURL(const std::string& url) {
    if (context()) {
        (void)openInBrowser(url);  // a browser that does not start leaves the page nothing to do
    }
}

Result<std::string> AppShell::PickDir(const std::string& title, const std::string& start) {
    auto c = context();
    if (!c) {
        // Without a window the result is a success holding an empty path, not an error.
        return std::string();
    }
    return c->pickDir(title, pickerStartFolder(start));
}

void AppShell::Quit() {
    if (auto c = context()) {
        c->quit();
    }
}

void AppShell::Show() {
    if (auto c = context()) {
        c->show();
    }
}

void AppShell::Hide() {
    if (auto c = context()) {
        c->hide();
    }
}

std::string pickerStartFolder(const std::string& start) {
    std::error_code ec;
    if (start.empty() || !std::filesystem::is_directory(std::filesystem::path(start), ec)) {
        return {};
    }
    return start;
}

}  // namespace zarvek
