#include <sys/stat.h>

#include <cerrno>

#include "base/file.h"
#include "platform/shortcuts.h"

namespace zarvek {

namespace {

// The escapes of a desktop entry's string values.
std::string escapeValue(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                out += i == 0 ? "\\s" : " ";  // a leading blank would be trimmed
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One argument of the Exec key, before the string escapes: always quoted, with the four characters that
// stay special inside the quotes escaped, and "%" doubled so that no field code is read into it.
std::string execArgument(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// The Exec key's value. GLib, under most desktops, looks up the program named first before it turns "%%"
// back into "%", so a program whose path holds a "%" counts there as missing and the entry as broken.
// Such a program is started through the shell, which gets its path as an argument of its own: the
// shell's path holds no "%", and the argument is turned back into the real path before it is run.
std::string execValue(const std::filesystem::path& program) {
    const std::string path = program.string();
    if (path.find('%') == std::string::npos) {
        return escapeValue(execArgument(path));
    }
    return escapeValue("/bin/sh -c " + execArgument("exec \"$0\"") + " " + execArgument(path));
}

}  // namespace

std::string shortcutFileName(const std::string& name) {
    return name + ".desktop";
}

std::string shortcutText(const Shortcut& s) {
    std::string out = "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Version=1.0\n";
    out += "Name=" + escapeValue(s.name) + "\n";
    if (!s.comment.empty()) {
        out += "Comment=" + escapeValue(s.comment) + "\n";
    }
    out += "Exec=" + execValue(s.target) + "\n";
    out += "Path=" + escapeValue(s.target.parent_path().string()) + "\n";
    if (!s.icon.empty()) {
        out += "Icon=" + escapeValue(s.icon.string()) + "\n";
    }
    out += "Terminal=false\n";
    out += "Categories=Game;\n";
    out += "StartupNotify=true\n";
    return out;
}

Status writeShortcut(const std::filesystem::path& file, const Shortcut& shortcut, bool executable) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (auto written = writeFileAtomic(file, shortcutText(shortcut)); !written) {
        return written;
    }
    if (::chmod(file.c_str(), executable ? 0755 : 0644) != 0) {
        return fail(fileError("ярлык не создан", file, errno));
    }
    return {};
}

}  // namespace zarvek
