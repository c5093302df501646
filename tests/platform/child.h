#pragma once
// The test program of this folder (platform_child.cpp), copied where a test needs it, and its reports.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/path_text.h"
#include "support/eventually.h"

namespace zarvek::testing {

inline std::filesystem::path builtChild() {
    return pathFromUtf8(ZARVEK_PLATFORM_CHILD);
}

// The child copied into `folder` as `stem` plus the built program's extension (".exe" on Windows).
inline std::filesystem::path copyChild(const std::filesystem::path& folder, const std::string& stem) {
    std::filesystem::create_directories(folder);
    std::filesystem::path copy = folder / pathFromUtf8(stem + pathToUtf8(builtChild().extension()));
    std::filesystem::copy_file(builtChild(), copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

struct ChildReport {
    std::string workDir;
    std::vector<std::string> args;
};

inline std::string unhex(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
        out += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The report of an "args" child, once it is complete; nullopt when none came within the time.
inline std::optional<ChildReport> waitForReport(const std::filesystem::path& file) {
    std::string text;
    bool complete = eventually([&] {
        auto read = readFile(file);
        text = read ? *read : "";
        return text.ends_with("end\n");
    });
    if (!complete) {
        return std::nullopt;
    }
    ChildReport report;
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line == "end") {
            break;
        }
        if (first) {
            report.workDir = unhex(line);
            first = false;
        } else {
            report.args.push_back(unhex(line));
        }
    }
    return report;
}

}  // namespace zarvek::testing
