#pragma once
// The signed list of a build's game files, and the rules that keep every game path inside the game folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "content/sparse_text.h"

namespace zarvek {

// One file of the build. Short JSON keys keep manifests of 300,000 files small.
struct MFile {
    std::string Path;       // "p": after Validate, the CleanRel form with "/"
    std::int64_t Size = 0;  // "s"
    std::string Hash;       // "h": after Validate, 64 lower-case hexadecimal digits
    // "m": SHA-256 of the file's block map (64 lower-case digits), empty: none. Only the largest files have
    // one, so it is held compactly. Its initialiser lets the three-value form {path, size, hash} stand
    // without a missing-initialiser warning.
    SparseText Map = {};

    bool operator==(const MFile&) const = default;
};

struct Launch {
    std::string Exe;                // "exe": one of the files, CleanRel form after Validate
    std::vector<std::string> Args;  // "args": with placeholders {host} {ip} {port} {nick} {dir}
    std::string Nick;               // "nick": "registry" to write the nickname into the SA-MP key
    std::string Process;            // "process": file name of the game process to watch; may be empty

    // Also what lets json::encode write a Manifest: its encoder compares records with their empty form.
    bool operator==(const Launch&) const = default;
};

struct Manifest {
    int Format = 0;
    std::string Version;
    std::int64_t Created = 0;
    std::string FilesURL;
    // Further absolute base addresses serving the same files under the same paths. Every file is checked
    // against its hash, so a mirror needs no trust of its own.
    std::vector<std::string> Mirrors;
    zarvek::Launch Launch;
    std::vector<std::string> Keep;
    std::vector<MFile> Files;

    // Checks and normalises in place; the first error found. A manifest that failed must not be used.
    Status Validate();
    std::int64_t TotalSize() const;
    // True when the (clean) path matches one of the keep patterns.
    bool Kept(std::string_view path) const;
};

template <class V>
void jsonFields(V& v, MFile& f) {
    v("p", f.Path);
    v("s", f.Size);
    v("h", f.Hash);
    // Read and written as plain text, so the JSON layer needs no rule of its own for the compact form; left
    // out when the file has no map, so a build without maps is written exactly as before. Stored back only
    // when a reader changed it: the encoder must never write into the entry it reads.
    std::string map = f.Map.str();
    v("m", map, json::Emit::OmitEmpty);
    if (f.Map != map) {
        f.Map = std::move(map);
    }
}

template <class V>
void jsonFields(V& v, Launch& l) {
    v("exe", l.Exe);
    v("args", l.Args, json::Emit::NullIfEmpty);
    v("nick", l.Nick);
    v("process", l.Process);
}

template <class V>
void jsonFields(V& v, Manifest& m) {
    v("format", m.Format);
    v("version", m.Version);
    v("created", m.Created);
    v("files_url", m.FilesURL);
    // Left out when there are none, so a build without mirrors is written exactly as before.
    v("mirrors", m.Mirrors, json::Emit::OmitEmpty);
    v("launch", m.Launch);
    v("keep", m.Keep, json::Emit::NullIfEmpty);
    v("files", m.Files, json::Emit::NullIfEmpty);
}

// The state folder inside the game folder; no manifest path may enter it.
inline constexpr std::string_view kStateDirName = ".zarvek";

// The most files a manifest may list.
inline constexpr std::size_t kMaxManifestFiles = 300000;

// A relative game path in, its clean form (elements joined with "/") or an error out.
Result<std::string> CleanRel(std::string_view path);
// RFC 3986 resolution of ref against the absolute base; only http and https results are accepted.
Result<std::string> ResolveURL(std::string_view base, std::string_view ref);
// The files' base address plus the path with each element percent-encoded as a path segment.
std::string FileURL(std::string_view filesURL, std::string_view path);

// The form in which game paths are compared (Windows file names ignore letter case): every letter folded
// by Unicode simple case folding ("Ａ" and "ａ", "σ" and "ς" are one letter), other characters as they are.
std::string LowerPath(std::string_view path);

// RFC 3986 section 5.2 resolution with no restriction on the result's scheme; ResolveURL adds that check.
Result<std::string> resolveReference(std::string_view base, std::string_view ref);

// Decodes a manifest document with the lenient rules of the JSON layer, through a reader made for large
// file lists (a manifest of 300,000 files is about 38 MB of JSON). It does not validate: call Validate.
Status DecodeManifest(std::string_view json, Manifest& out);
Result<Manifest> DecodeManifest(std::string_view json);

}  // namespace zarvek
