/*
 * Reads and changes the known options of sa-mp.cfg, a text file of name=value lines. One table of
 * names, ranges and defaults serves both directions, so a value is clamped the same way when read
 * and when written. Reading is lenient and falls back to defaults; writing rejects an unknown name
 * or a non-number. WriteGameSetting passes the whole file through rewriteCfg, which changes one
 * option and keeps the other lines, and then replaces the file.
 */
#include "game/samp_cfg.h"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "base/file.h"
#include "base/path_text.h"
#include "base/text.h"

namespace zarvek {

namespace {

// The names are in lower case because findKey compares exactly against a lower-cased name; a
// default has to lie within its own range, since defaults() does not clamp it.
struct CfgKey {
    std::string_view name;
    std::int64_t min;
    std::int64_t max;
    std::int64_t def;
};

constexpr std::array<CfgKey, 6> cfgKey = {{
    {"fpslimit", 20, 90, 50},
    {"pagesize", 10, 20, 10},
    {"timestamp", 0, 1, 0},
    {"multicore", 0, 1, 1},
    {"disableheadmove", 0, 1, 0},
    {"audiomsgoff", 0, 1, 0},
}};

// The result points into the constant table, so it stays valid; null means an option this code
// does not know.
const CfgKey* findKey(std::string_view lowerName) {
    for (const CfgKey& k : cfgKey) {
        if (k.name == lowerName) {
            return &k;
        }
    }
    return nullptr;
}

// For "fpslimit", 500 becomes 90 and 5 becomes 20.
std::int64_t clamp(const CfgKey& k, std::int64_t v) {
    return std::max(k.min, std::min(k.max, v));
}

// A decimal integer with an optional sign and nothing else; one beyond the 64-bit range is the largest
// value of its sign, which clamping then brings into range.
std::optional<std::int64_t> parseDecimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return std::nullopt;
    }
    // Checking the digits here rejects a second sign, as in "+-5", and trailing text, as in
    // "50fps".
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    return text::parseIntSaturating(negative ? "-" + std::string(s) : std::string(s));
}

// The option a line sets, lower-cased, or empty text when it has no "=".
std::string lineName(std::string_view line) {
    line = text::trim(line);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return {};
    }
    return text::toLowerAscii(text::trim(line.substr(0, eq)));
}

std::map<std::string, std::int64_t> defaults() {
    std::map<std::string, std::int64_t> values;
    for (const CfgKey& k : cfgKey) {
        values[std::string(k.name)] = k.def;
    }
    return values;
}

}  // namespace

std::filesystem::path cfgPath(const std::filesystem::path& userFilesDir) {
    return userFilesDir / "SAMP" / "sa-mp.cfg";
}

// Starting from the defaults means the result holds every known key, whatever the text lacks.
// "FPSLimit=500" is stored as 90 under "fpslimit"; a value that is no number leaves the earlier
// one in place, and of repeated valid lines the last wins.
std::map<std::string, std::int64_t> parseCfg(std::string_view text) {
    std::map<std::string, std::int64_t> values = defaults();
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves nothing to read, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = text::trim(line);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        const CfgKey* key = findKey(text::toLowerAscii(text::trim(line.substr(0, eq))));
        if (key == nullptr) {
            continue;
        }
        if (auto v = parseDecimal(text::trim(line.substr(eq + 1)))) {
            values[std::string(key->name)] = clamp(*key, *v);
        }
    }
    return values;
}

std::pair<std::map<std::string, std::int64_t>, bool> readCfg(const std::filesystem::path& path) {
    // The writer refuses anything larger, so a larger file is read only as far as that.
    auto data = readFile(path, 4 * kCfgSizeLimit);
    // Any failed read, not just a missing file, gives the defaults and false.
    if (!data) {
        return {defaults(), false};
    }
    return {parseCfg(*data), true};
}

GameSettings ReadGameSettings(const std::filesystem::path& userFilesDir) {
    std::filesystem::path path = cfgPath(userFilesDir);
    auto [values, existed] = readCfg(path);
    GameSettings view;
    view.Exists = existed;
    view.Path = pathToUtf8(path);
    // The map holds all six names from defaults(), so these lookups add nothing to it.
    view.FPSLimit = values["fpslimit"];
    view.PageSize = values["pagesize"];
    view.Timestamp = values["timestamp"] != 0;
    view.MultiCore = values["multicore"] != 0;
    view.DisableHeadMove = values["disableheadmove"] != 0;
    view.AudioMsgOff = values["audiomsgoff"] != 0;
    return view;
}

// Works on text alone and touches no file, so WriteGameSetting can also use it to check a name and
// value. With "a=1\nfpslimit=30\nFPSLimit=40" and a new fpslimit of 100 it returns
// "a=1\nfpslimit=90\n".
Result<std::string> rewriteCfg(std::string_view current, std::string_view name, std::string_view value) {
    std::string lower = text::toLowerAscii(text::trim(name));
    const CfgKey* key = findKey(lower);
    if (key == nullptr) {
        return fail("неизвестная настройка игры");
    }
    auto number = parseDecimal(text::trim(value));
    if (!number) {
        return fail("значение должно быть числом");
    }
    if (current.size() > kCfgSizeLimit) {
        return fail("файл sa-mp.cfg слишком большой");
    }
    // One "\r\n" anywhere makes the whole output use "\r\n", and so does empty input; a file with
    // mixed endings comes out uniform.
    bool unixEnds = !current.empty() && current.find("\r\n") == std::string_view::npos;
    std::string_view lineEnd = unixEnds ? "\n" : "\r\n";
    std::string newLine = std::string(key->name) + "=" + std::to_string(clamp(*key, *number));

    std::vector<std::string> lines;
    if (!current.empty()) {
        std::string text;
        text.reserve(current.size());
        for (std::size_t i = 0; i < current.size(); ++i) {
            // Just the "\r" of a "\r\n" pair is dropped; a lone one stays part of its line.
            if (current[i] == '\r' && i + 1 < current.size() && current[i + 1] == '\n') {
                continue;
            }
            text.push_back(current[i]);
        }
        // Blank lines at the end are removed so that an appended option follows the last line
        // directly.
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                lines.push_back(text.substr(start));
                break;
            }
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    std::string out;
    bool matched = false;
    for (const std::string& line : lines) {
        // The first matching line is replaced where it stands and later duplicates are dropped;
        // one left behind would override the new value, as parseCfg takes the last. A line without
        // "=" has an empty name and so is kept.
        if (lineName(line) == key->name) {
            if (!matched) {
                out += newLine;
                out += lineEnd;
                matched = true;
            }
            continue;
        }
        out += line;
        out += lineEnd;
    }
    if (!matched) {
        out += newLine;
        out += lineEnd;
    }
    return out;
}

Status WriteGameSetting(const std::filesystem::path& userFilesDir, std::string_view name,
                        std::string_view value) {
    std::filesystem::path path = cfgPath(userFilesDir);
    // The name and value are judged before the file is touched.
    ZTRY(rewriteCfg("", name, value));
    std::string current;
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // A missing file is no error: the text stays empty and the new file gets the one option. Other
    // failures stop here, before anything is written.
    if (ec) {
        if (ec != std::errc::no_such_file_or_directory) {
            return fail(systemError(ec));
        }
    } else if (size > kCfgSizeLimit) {
        return fail("файл sa-mp.cfg слишком большой");
    } else {
        current = ZTRY(readFile(path, kCfgSizeLimit + 1));
    }
    std::string next = ZTRY(rewriteCfg(current, name, value));
    return writeFileAtomic(path, next);
}

}  // namespace zarvek
