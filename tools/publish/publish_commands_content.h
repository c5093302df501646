#pragma once
// The signing and manifest commands of zarvek-publish. Each takes the words after the command's name
// (a leading command name is tolerated) and returns the process exit code: 0 done, 1 failed (the reason
// on standard error), 2 wrong usage (the usage on standard error).

#include <span>
#include <string>

namespace zarvek::publish {

// sign --key KEYFILE --kind KIND --in DOC --out FILE
int runSign(std::span<const std::string> args);
// verify --pubkey KEY --kind KIND FILE: prints the document on standard output.
int runVerify(std::span<const std::string> args);
// manifest --key KEYFILE --game DIR --version V --exe REL [--process NAME] [--arg A]... [--nick registry]
//          [--keep PATTERN]... [--files-url REF] --out SITEDIR
int runManifest(std::span<const std::string> args);

}  // namespace zarvek::publish
