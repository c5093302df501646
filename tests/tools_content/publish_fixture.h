#pragma once
// Running the release tool's content commands in the test's own process, with a project key, a game
// folder and a site folder in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "support/temp_dir.h"

namespace zarvek::testing {

struct CommandRun {
    int code = 0;
    std::string out;
    std::string err;
};

// Runs one command (a function of the words after its name) and captures what it printed.
template <class Command>
CommandRun run(Command command, std::vector<std::string> args) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    CommandRun r;
    r.code = command(std::span<const std::string>(args));
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

// A signed manifest file opened with `key` and validated; a failure fails the test.
inline Manifest openManifestFile(const std::filesystem::path& file, const PublicKey& key) {
    auto opened = Open<Manifest>("manifest", readAll(file), key);
    EXPECT_TRUE(opened) << pathToUtf8(file) << ": " << (opened ? "" : opened.error().text());
    Manifest m = opened ? std::move(*opened) : Manifest{};
    auto valid = m.Validate();
    EXPECT_TRUE(valid) << pathToUtf8(file) << ": " << (valid ? "" : valid.error().text());
    return m;
}

}  // namespace zarvek::testing
