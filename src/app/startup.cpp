/*
 * Turns the defaults block into a Startup and picks the run mode from it and the arguments. A
 * block that parses but carries an undecodable public key is refused like a damaged one. In
 * chooseRunMode the order of the tests is the precedence.
 */
#include "app/startup.h"

#include <algorithm>

#include "app/builtin_defaults.h"
#include "content/signed.h"

namespace zarvek {

Result<Startup> readStartup(std::string_view block) {
    Startup startup;
    startup.defaults = ZTRY(ParseBlob(block));
    PublicKey key = ZTRY(ParsePublicKey(startup.defaults.PubKey));
    std::copy(key.begin(), key.end(), startup.publicKey.begin());
    return startup;
}

Result<Startup> readBuiltinStartup() {
    return readStartup(builtinDefaultsText());
}

RunChoice chooseRunMode(const Defaults& defaults, std::span<const std::string_view> args) {
    // Compares whole elements, so "--setup=1" does not count as "--setup".
    auto has = [&](std::string_view flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
    if (has("--uninstall")) {
        // "--after-update" is dropped here and for Setup: only launcher mode waits for a
        // predecessor.
        return {RunMode::Uninstall, false};
    }
    if (defaults.Setup || has("--setup")) {
        return {RunMode::Setup, false};
    }
    return {RunMode::Launcher, has("--after-update")};
}

std::string_view runModeName(RunMode mode) {
    switch (mode) {
        case RunMode::Launcher:
            return "launcher";
        case RunMode::Setup:
            return "setup";
        case RunMode::Uninstall:
            return "uninstall";
    }
    return "launcher";
}

}  // namespace zarvek
