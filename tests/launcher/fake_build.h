#pragma once
// A build of the launcher as the self-update tests offer it: something the system can start, with a
// defaults block of the given version. It writes `marker` and its arguments, one a line, into
// "started.txt" beside itself. On Linux a shell script; in the Windows build the fake launcher program
// with the marker and the block after its bytes.

#include <string>

#include "base/path_text.h"
#include "content/defaults.h"
#include "support/temp_dir.h"

namespace zarvek::testing {

inline std::string fakeLauncherBuild(const std::string& version, const std::string& marker) {
    Defaults d;
    d.Version = version;
    d.ConfigURLs = {"http://127.0.0.1:1/launcher/config.json"};
    d.PubKey = std::string(44, 'A');
#ifdef _WIN32
    return readAll(pathFromUtf8(ZARVEK_FAKELAUNCHER)) + "\nmarker=" + marker + "\n# " + *MakeBlob(d) + "\n";
#else
    return "#!/bin/sh\nprintf '%s\\n' \"" + marker +
           "\" \"$@\" > \"$(dirname \"$0\")/started.txt\"\nexit 0\n# " + *MakeBlob(d) + "\n";
#endif
}

}  // namespace zarvek::testing
