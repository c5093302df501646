// Launcher mode's check of the installed copy and the installer's site address, over a registration in a
// temporary home.

#include <gtest/gtest.h>

#include "app/installed_copy.h"
#include "app/setup_mode.h"
#include "setup/linux_platform.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

// Both sides are compared in a normalised form: dot components collapse and trailing slashes drop
// off, so differently written paths still match. Two empty paths count as different, which keeps a
// missing registration from matching an unknown running path.
TEST(InstalledCopy, SamePathIgnoresLetterCaseAndTrailingSeparatorsButNeverMatchesEmpty) {
    struct Case {
        const char* registered;
        const char* running;
        bool same;
    };
    const Case cases[] = {
        {"/opt/Zarvek/ZarvekLauncher", "/opt/Zarvek/ZarvekLauncher", true},
        {"/OPT/zarvek/zarveklauncher", "/opt/Zarvek/ZarvekLauncher", true},
        {"/opt/Zarvek/./x/../ZarvekLauncher/", "/opt/Zarvek/ZarvekLauncher", true},
        {"/opt/Zarvek/ZarvekLauncher//", "/opt/Zarvek/ZarvekLauncher", true},
        {"/home/u/Downloads/ZarvekLauncher", "/opt/Zarvek/ZarvekLauncher", false},
        {"", "", false},
        {"", "/opt/Zarvek/ZarvekLauncher", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.registered) + " | " + c.running);
        EXPECT_EQ(samePath(c.registered, c.running), c.same);
    }
}

TEST(InstalledCopy, TheRegisteredCopyOffersItsRemovalAndBringsTheVersionUpToDate) {
    testing::TempDir dir;
    setup::LinuxPlatformOptions o;
    o.Places.registry = dir / "registry";
    setup::LinuxPlatform windows(o);
    // The file has 5000 bytes but 4096 is expected below, so the size read back is not the exact
    // byte count.
    auto exe = dir.write("Programs/ZARVEK PROJECT/ZarvekLauncher", std::string(5000, 'x'));
    // Registered with a trailing separator, as another tool may have written it.
    ASSERT_TRUE(windows.Register({exe.parent_path().string(), exe.string() + "/", "1.0", 1, ""}));

    Defaults defaults;
    defaults.Version = "1.1";
    struct Case {
        std::filesystem::path running;
        bool installed;
        std::string version;
        std::int64_t size;
    };
    // The order matters, as both cases share one registration: the copy in Downloads must leave
    // version 1.0 in place before the registered copy raises it to 1.1. A size of 0 means the size
    // is not checked.
    const Case cases[] = {
        {dir / "Downloads/ZarvekLauncher", false, "1.0", 0},
        {exe, true, "1.1", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.running.string());
        // Fresh for each case, so an Uninstall set by one check cannot show up in the next.
        Options options;
        installedCopyCheck(defaults, c.running, options, windows);
        EXPECT_EQ(static_cast<bool>(options.Uninstall), c.installed);
        EXPECT_EQ(windows.Installed()->Version, c.version);
        if (c.size > 0) {
            EXPECT_EQ(windows.Installed()->Size, c.size);
        }
    }
}

// Scheme, host and port are kept while path, query and fragment are dropped, so the address with
// port 8443 ends in a slash right after the port. An empty list, an ftp address, a missing host or
// plain text gives an empty string.
TEST(SetupEntry, TheSiteAddressIsTheFirstConfigurationAddressesRoot) {
    struct Case {
        std::vector<std::string> urls;
        std::string site;
    };
    const Case cases[] = {
        {{}, ""},
        {{"ftp://zarvek.example/launcher/config.json"}, ""},
        {{"https://zarvek.example:8443/launcher/config.json?x=1#y", "http://other/"},
         "https://zarvek.example:8443/"},
        {{"http://127.0.0.1:8080/launcher/config.json"}, "http://127.0.0.1:8080/"},
        {{"https:///config.json"}, ""},
        {{"not an address"}, ""},
        {{"http://other.example/x", "https://zarvek.example/"}, "http://other.example/"},
    };
    for (const Case& c : cases) {
        Defaults d;
        d.ConfigURLs = c.urls;
        // Indexing an empty list would be undefined, so the failure message names that case
        // itself.
        EXPECT_EQ(siteURL(d), c.site) << (c.urls.empty() ? "(none)" : c.urls[0]);
    }
}

}  // namespace
}  // namespace zarvek
