/*
 * Builds the surroundings a launcher test needs and reads the outcome back. A test makes a
 * LauncherWorld, publishes a build on its ProjectSite, calls make() and drives the launcher, then
 * reads Snapshot values through the wait functions. The site's private key ties the halves
 * together: publish() signs with it, and options() hands the launcher the public half. Publishing
 * has to come before the Refresh that should see it, while the launcher itself may be made earlier
 * or later.
 */
#pragma once
// A project's website on 127.0.0.1 (configuration, signed manifest, game files) and a real Launcher whose
// data folder and game folder are temporary folders.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "base/json.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "launcher/launcher.h"
#include "support/temp_dir.h"
#include "support/test_site.h"
#include "support/time_limit.h"

namespace zarvek {

// The internals the tests drive directly, and nothing else.
struct LauncherTestAccess {
    static void toast(Launcher& l, std::string_view kind, std::string text) {
        l.toast(kind, std::move(text));
    }
    static void cleanupOldExe(Launcher& l, const std::filesystem::path& exe) { l.cleanupOldExe(exe); }
    // Holds the launcher's mutex across the call, so a log line written by the phase change is
    // produced under that lock.
    static void setPhase(Launcher& l, Phase to, std::string_view why) {
        MutexLock lock(l.mu_);
        l.setPhaseLocked(to, why);
    }
    // Passes a default RemoteConfig, so the address of the configuration is the one input a test
    // varies.
    static void checkLauncherUpdate(Launcher& l, const std::string& configURL) {
        l.checkLauncherUpdate(RemoteConfig{}, configURL);
    }
};

}  // namespace zarvek

namespace zarvek::testing {

using Files = std::map<std::string, std::string>;

class ProjectSite {
  public:
    ProjectSite() : key_(*GeneratePrivateKey()) { writeConfig(R"({"project":"ZARVEK PROJECT"})"); }

    TestSite& site() { return site_; }
    const PrivateKey& key() const { return key_; }
    std::string configURL() const { return site_.url("/launcher/config.json"); }

    void writeConfig(std::string_view body) { site_.write("launcher/config.json", body); }

    // Publishes a build: the files under launcher/game/ and the signed manifest listing them.
    Manifest publish(std::string version, const Files& files, std::function<void(Manifest&)> edit = {}) {
        Manifest m;
        m.Format = 1;
        m.Version = std::move(version);
        // Relative on purpose: the files are written to launcher/game/, beside
        // launcher/manifest.json, so the build needs no port number in it.
        m.FilesURL = "game/";
        m.Launch.Exe = "gta_sa.exe";
        m.Launch.Process = "gta_sa.exe";
        for (const auto& [path, content] : files) {
            m.Files.push_back(MFile{path, static_cast<std::int64_t>(content.size()), sha256Hex(content)});
            site_.write("launcher/game/" + path, content);
        }
        // Runs after the files are listed and before signing. An edited manifest therefore still
        // carries a valid signature, and the launcher has to judge its contents.
        if (edit) {
            edit(m);
        }
        writeSigned("launcher/manifest.json", "manifest", json::encode(m));
        return m;
    }

    // Returns void because ASSERT_TRUE needs that; when signing fails, nothing is written to the
    // site.
    void writeSigned(const std::string& path, std::string_view kind, const std::string& document) {
        auto signedFile = Sign(key_, kind, document);
        ASSERT_TRUE(signedFile) << signedFile.error().text();
        site_.write(path, *signedFile);
    }

  private:
    TestSite site_;
    PrivateKey key_;
};

class LauncherWorld {
  public:
    TimeLimit limit{std::chrono::seconds(90)};  // a job, a task or a window that hangs fails its test
    // Declared after the limit, so the folders and the site are destroyed while the limit still
    // exists.
    TempDir dirs;
    ProjectSite project;

    std::filesystem::path dataDir() const { return dirs / "data"; }
    std::filesystem::path gameDir() const { return dirs / "game"; }

    Options options() const {
        Options o;
        o.Version = "1.1";
        o.ConfigURLs = {project.configURL()};
        o.PubKey = project.key().publicKey();
        o.DataDir = dataDir();
        o.Backoff = std::chrono::milliseconds(5);
        o.Stall = std::chrono::seconds(5);
        return o;
    }

    // Every call starts from fresh options over the same folders, which lets a second call stand
    // for a restart. The edit comes last and can override any default.
    std::unique_ptr<Launcher> make(std::function<void(Options&)> edit = {}) const {
        Options o = options();
        if (edit) {
            edit(o);
        }
        return Launcher::New(std::move(o));
    }
};

// Polls the state document until `done` holds; bounded so that a fault fails instead of hanging.
inline Snapshot waitFor(Launcher& l, const std::function<bool(const Snapshot&)>& done,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Taken before the clock is looked at, so a condition that already holds returns at once.
    Snapshot s = l.Snapshot();
    while (!done(s)) {
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "timed out in phase " << s.Phase << " (" << s.Error << ")";
            return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        s = l.Snapshot();
    }
    return s;
}

// Returns immediately if the phase is already current; a test that starts in "ready" must also
// wait for something else, such as the installed version.
inline Snapshot waitPhase(Launcher& l, std::string_view phase) {
    return waitFor(l, [&](const Snapshot& s) { return s.Phase == phase; });
}

inline bool hasToast(const Snapshot& s, std::string_view text) {
    for (const Toast& t : s.Toasts) {
        if (t.Text == text) {
            return true;
        }
    }
    return false;
}

}  // namespace zarvek::testing
