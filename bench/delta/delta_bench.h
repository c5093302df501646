#pragma once
// What the delta benchmarks share: the old copy of random bytes, the new file made from it by the edits an
// update brings, and the `openssl dgst -sha256` baseline run as a whole process.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace zarvek::bench {

// A fresh folder below the system's temporary one, named from `prefix`; empty where none could be made.
inline std::filesystem::path freshFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return {};
    }
    return pattern;
}

// The size of a benchmark's file and the fresh folder that holds its files.
struct BenchFiles {
    std::int64_t size = 0;
    std::filesystem::path dir;
};

// The size from the first argument (MiB, 1024 when absent; the edits need at least 16) and a fresh folder
// named after the benchmark; nothing once it has said what is wrong. `more` names the further arguments.
inline std::optional<BenchFiles> sizeAndFolder(int argc, char** argv, const char* name,
                                               const char* more = "") {
    const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    if (mib < 16) {
        std::fprintf(stderr, "usage: %s [MIB >= 16]%s\n", name, more);
        return std::nullopt;
    }
    std::filesystem::path dir = freshFolder(name);
    if (dir.empty()) {
        return std::nullopt;
    }
    return BenchFiles{mib << 20, std::move(dir)};
}

// Fast random bytes (splitmix64): the generator must not be what the benchmark waits for.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        state_ += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    void fill(char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; i += 8) {
            const std::uint64_t v = next();
            std::memcpy(data + i, &v, std::min<std::size_t>(8, n - i));
        }
    }

  private:
    std::uint64_t state_;
};

// Written in chunks, so a file of gigabytes needs no buffer of its size.
inline bool writeRandom(const std::filesystem::path& path, std::int64_t size, std::uint64_t seed) {
    std::ofstream out(path, std::ios::binary);
    Random random(seed);
    std::vector<char> chunk(4 << 20);
    for (std::int64_t at = 0; at < size; at += std::ssize(chunk)) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - at, std::ssize(chunk)));
        random.fill(chunk.data(), n);
        out.write(chunk.data(), static_cast<std::streamsize>(n));
    }
    return static_cast<bool>(out);
}

struct Edit {
    std::int64_t at = 0;        // offset in the old file
    std::int64_t removed = 0;   // bytes of the old file left out from `at`
    std::int64_t inserted = 0;  // new random bytes put in at `at`
};

// 1 % of the bytes in 20 changed places spread over the file, 100 KiB inserted near the start and
// 100 KiB removed near the end: sorted and apart for a file of 16 MiB or more.
inline std::vector<Edit> updateEdits(std::int64_t size) {
    std::vector<Edit> edits;
    edits.push_back({1 << 20, 0, 100 << 10});
    const std::int64_t changeLength = size / 100 / 20;
    for (int i = 0; i < 20; ++i) {
        edits.push_back({size / 22 * (i + 1) + 12345, changeLength, changeLength});
    }
    edits.push_back({size - (8 << 20), 100 << 10, 0});
    return edits;
}

// Writes the new file from the old one and the edits (sorted, apart); returns the bytes that are new, or
// -1 where a file could not be read or written.
inline std::int64_t writeEdited(const std::filesystem::path& from, const std::filesystem::path& to,
                                const std::vector<Edit>& edits) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    Random random(99);
    std::vector<char> chunk(4 << 20);
    auto copy = [&](std::int64_t n) {
        while (n > 0 && in && out) {
            const auto step = static_cast<std::size_t>(std::min<std::int64_t>(n, std::ssize(chunk)));
            in.read(chunk.data(), static_cast<std::streamsize>(step));
            out.write(chunk.data(), static_cast<std::streamsize>(step));
            n -= static_cast<std::int64_t>(step);
        }
    };
    std::int64_t position = 0;
    std::int64_t fresh = 0;
    for (const Edit& e : edits) {
        copy(e.at - position);
        in.seekg(e.removed, std::ios::cur);
        position = e.at + e.removed;
        std::vector<char> inserted(static_cast<std::size_t>(e.inserted));
        random.fill(inserted.data(), inserted.size());
        out.write(inserted.data(), std::ssize(inserted));
        fresh += e.inserted;
    }
    in.seekg(0, std::ios::end);
    const std::int64_t end = in.tellg();
    in.seekg(position);
    copy(end - position);
    return in && out ? fresh : -1;
}

inline double elapsedSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The seconds `openssl dgst -sha256 FILE` took as a whole process, or -1 where it could not run or failed.
inline double runOpenssl(const std::filesystem::path& file) {
    const std::string name = file.string();
    char* argv[] = {const_cast<char*>("openssl"), const_cast<char*>("dgst"), const_cast<char*>("-sha256"),
                    const_cast<char*>(name.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    const double took = elapsedSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

}  // namespace zarvek::bench
