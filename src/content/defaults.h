#pragma once
// The built-in defaults block: the few settings that tie an executable to one project (its version, the
// addresses of config.json, the public key of the signed files, whether this copy is the installer),
// kept in a fixed-size block with fixed markers so that a tool can find and rewrite it in the finished
// executable without rebuilding it.
//
// Layout, 4096 bytes: the start marker (27 bytes), the Defaults record as compact JSON padded with
// spaces to 4056 bytes, the end marker (13 bytes). No length field, no checksum, no terminating zero.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zarvek {

inline constexpr std::size_t kBlobSize = 4096;
inline constexpr std::string_view kBlobStart = "<<ZARVEK-LAUNCHER-DEFAULTS:";
inline constexpr std::size_t kBlobEndSize = 13;
inline constexpr std::size_t kBlobJSONSize = kBlobSize - kBlobStart.size() - kBlobEndSize;  // 4056
inline constexpr std::size_t kBlobEndOffset = kBlobSize - kBlobEndSize;                     // 4083

// The end marker ":ZARVEK-END>>". The program keeps it only in masked form and builds the text at run
// time, so in an executable file the plain end marker exists once, inside the real block: the program's
// own constants can then never form a second complete block, wherever the linker places them.
std::string_view blobEndMarker();

struct Defaults {
    std::string Version;                  // the launcher's own version, e.g. "1.1"
    std::vector<std::string> ConfigURLs;  // addresses of config.json, tried in order
    std::string PubKey;                   // Ed25519 public key, 32 bytes as 44 base64 characters
    bool Setup = false;                   // this copy starts as the installer

    bool operator==(const Defaults&) const = default;
};

template <class V>
void jsonFields(V& v, Defaults& d) {
    v("version", d.Version);
    v("config_urls", d.ConfigURLs);
    v("pubkey", d.PubKey);
    v("setup", d.Setup, json::Emit::OmitEmpty);
}

// Bytes travel as std::string / std::string_view, like file contents and HTTP bodies elsewhere.

// One block already cut out of a file (exactly 4096 bytes) in, its record out.
Result<Defaults> ParseBlob(std::string_view block);
// A new 4096-byte block; fails when the JSON text does not fit into the 4056 bytes.
Result<std::string> MakeBlob(const Defaults& defaults);
// The offset of the one complete block in a whole executable file.
Result<std::size_t> FindBlob(std::string_view data);
// FindBlob, then ParseBlob of the block found.
Result<Defaults> ReadExeDefaults(std::string_view data);
// A copy of the whole file with its block rewritten after `edit` changed the parsed record. The input is
// never changed, and on any error no bytes come back, so a caller never sees a half-patched file.
Result<std::string> PatchExeDefaults(std::string_view data, const std::function<Status(Defaults&)>& edit);

}  // namespace zarvek
