#pragma once
// Running the release tool's content commands in the test's own process, with a project key, a game
// folder and a site folder in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/crypto.h"
#include "base/path_text.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "publish_commands_content.h"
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

// What a test of the publish commands takes with one using-directive: the fixture below and the helpers
// it is written with.
namespace publishing {

using testing::CommandRun;
using testing::openManifestFile;
using testing::readAll;
using testing::run;

// A game folder's content: path -> bytes.
using Game = std::map<std::string, std::string>;

inline bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// A temporary folder with a project key, a game folder laid out afresh for each build, and the site the
// builds are published into.
class PublishFolders : public ::testing::Test {
  public:
    void SetUp() override {
        key_ = std::move(GeneratePrivateKey().value());
        keyFile_ = dir_.write("keys/release.key", key_.pem().value());
    }

    std::filesystem::path site() const { return dir_ / "site"; }
    std::filesystem::path siteFile(std::string_view rel) const { return site() / std::string(rel); }

    // Lays the game folder out afresh with exactly these files.
    void stageGame(const Game& game) const {
        std::error_code ec;
        std::filesystem::remove_all(dir_ / "game", ec);
        for (const auto& [path, content] : game) {
            dir_.write("game/" + path, content);
        }
    }

    std::vector<std::string> args(std::string_view version, std::vector<std::string> extra = {}) const {
        std::vector<std::string> a = {"--key",     pathToUtf8(keyFile_), "--game", pathToUtf8(dir_ / "game"),
                                      "--version", std::string(version), "--exe",  "gta_sa.exe",
                                      "--out",     pathToUtf8(site())};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    // Publishes `game` as build `version` through the manifest command.
    CommandRun publish(std::string_view version, const Game& game, const publish::ManifestHooks& hooks = {},
                       std::vector<std::string> extra = {}) const {
        stageGame(game);
        return run([&](std::span<const std::string> a) { return publish::runManifestWith(hooks, a); },
                   args(version, std::move(extra)));
    }

    // The site's current manifest, opened with the project key.
    Manifest current() const { return openManifestFile(siteFile("manifest.json"), key_.publicKey()); }

    // Prunes the site, checking its manifests with the project's public key.
    CommandRun prune(std::vector<std::string> extra) const {
        std::vector<std::string> a = {"--site", pathToUtf8(site()), "--pubkey",
                                      EncodePublicKey(key_.publicKey())};
        a.insert(a.end(), extra.begin(), extra.end());
        return run(publish::runPrune, a);
    }

  protected:
    TempDir dir_;
    PrivateKey key_;
    std::filesystem::path keyFile_;
};

}  // namespace publishing

}  // namespace zarvek::testing
