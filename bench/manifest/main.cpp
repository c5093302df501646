// How long a launcher takes to open the signed manifest of a very large build (300,000 files), measured
// against the plain decompression of the same payload by gzip, and how much memory it needs for it.
//
//   bench_manifest [FILES]      (FILES defaults to 300000)
//
// Time: Open (envelope, signature, decompression, decoding) and Validate, in this process, against
// `gzip -dc` of the payload run as a whole process; both a few rounds, side by side, median shown.
// Memory: the peak resident size of a child process that only reads the file, opens and validates it,
// compared with the size of the decompressed document.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "cli/cli.h"
#include "content/manifest.h"
#include "content/signed.h"

extern char** environ;

namespace {

using namespace zarvek;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string realisticManifest(std::size_t count) {
    static const char* folders[] = {"models/generic/props", "models/cars/tuning",   "models/skins/peds",
                                    "data/maps/interior",   "data/maps/los_santos", "audio/sfx/weapons",
                                    "audio/streams/radio",  "textures/hud/icons",   "anim/peds/walk",
                                    "cleo/scripts/rp",      "samp/plugins/voice",   "txd/vehicles/hd"};
    static const char* extensions[] = {".dff", ".txd", ".ipl", ".ide", ".col",
                                       ".ifp", ".wav", ".cs",  ".asi", ".img"};
    std::mt19937_64 random(20240601);
    Manifest m;
    m.Format = 1;
    m.Version = "3.14.159";
    m.Created = 1717200000;
    m.FilesURL = "game/";
    m.Launch.Exe = "gta_sa.exe";
    m.Launch.Args = {"-c", "-h {ip}", "-p {port}", "-n {nick}"};
    m.Launch.Nick = "registry";
    m.Launch.Process = "gta_sa.exe";
    m.Keep = {"cleo/", "*.cfg", "screens/"};
    m.Files.reserve(count);
    m.Files.push_back({"gta_sa.exe", 14383616, sha256Hex("gta_sa.exe")});
    for (std::size_t i = 1; i < count; ++i) {
        std::string name(4, 'a');
        for (char& c : name) {
            c = static_cast<char>('a' + random() % 26);
        }
        std::string path = fmt::format("{}/{}_{:05}{}", folders[random() % std::size(folders)], name, i,
                                       extensions[random() % std::size(extensions)]);
        auto size = static_cast<std::int64_t>(100 + random() % 5000000);
        m.Files.push_back({std::move(path), size, sha256Hex(std::to_string(i))});
    }
    return json::encode(m);
}

// Runs a program to its end with its standard output sent to `output`; its wall time.
struct ChildRun {
    double seconds = 0;
    int status = 0;
};

ChildRun runChild(const std::vector<std::string>& argv, bool searchPath,
                  const fs::path& output = "/dev/null") {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    auto start = Clock::now();
    int rc = searchPath ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                        : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        fmt::print(stderr, "cannot start {}: {}\n", argv[0], systemErrorText(rc));
        std::exit(1);
    }
    ChildRun run;
    waitpid(pid, &run.status, 0);
    run.seconds = seconds(Clock::now() - start);
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
        fmt::print(stderr, "{} failed (status {})\n", argv[0], run.status);
        std::exit(1);
    }
    return run;
}

// A size of this process's own image in KiB: "VmHWM" the peak resident size, "VmRSS" the resident size
// now. (getrusage would also count the memory of the parent that spawned it: until exec a spawned child
// shares its parent's address space.)
long statusKiB(std::string_view field) {
    auto status = readFile("/proc/self/status", 1 << 20);
    if (!status) {
        return -1;
    }
    std::size_t at = status->find(fmt::format("{}:", field));
    return at == std::string::npos ? -1 : std::strtol(status->c_str() + at + field.size() + 1, nullptr, 10);
}

// The child of the memory measurement: read, open, validate, nothing else; its peak memory and how much
// more is resident at the end than before the file was read go to standard output. "handed" gives the
// file's text over to Open; "kept" keeps it beside the manifest, the way a caller that saves the file
// afterwards holds it; "generic" decodes through the generic JSON layer.
int childOpen(const char* file, const char* publicKey, std::string_view mode) {
    auto key = ParsePublicKey(publicKey);
    const long before = statusKiB("VmRSS");
    auto data = readFile(file);
    if (!key || !data) {
        return 2;
    }
    Manifest m;
    if (mode == "generic") {
        auto doc = OpenDocument("manifest", *data, *key);
        if (!doc || !json::decode(*doc, m)) {
            return 3;
        }
    } else {
        auto opened = mode == "handed" ? Open<Manifest>("manifest", std::move(*data), *key)
                                       : Open<Manifest>("manifest", *data, *key);
        if (!opened) {
            return 3;
        }
        m = std::move(*opened);
    }
    if (!m.Validate()) {
        return 4;
    }
    fmt::print("{} {}\n", statusKiB("VmHWM"), statusKiB("VmRSS") - before);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App program("Открытие и проверка подписанного манифеста против gzip -dc в том же запуске.",
                     "bench_manifest");
    zarvek::cli::prepare(program);
    std::size_t count = kMaxManifestFiles;
    program.add_option("files", count, "число файлов в манифесте (300000)")->type_name("N");
    // The measured open runs in a child process of this program, so that its peak memory is its own.
    std::vector<std::string> child;
    program.add_option("--child", child, "для самого замера: ФАЙЛ КЛЮЧ handed|kept|generic")
        ->expected(3)
        ->group("");
    bool keep = false;
    program.add_flag("--keep", keep, "оставить подписанный файл и ключ для профилировщика")->group("");
    if (auto exit = zarvek::cli::parse(program, argc, argv)) {
        return *exit;
    }
    if (!child.empty()) {
        return childOpen(child[0].c_str(), child[1].c_str(), child[2]);
    }

    fs::path dir = fs::temp_directory_path() / fmt::format("zarvek-bench-manifest-{}", ::getpid());
    fs::create_directories(dir);

    fmt::print("generating a signed manifest of {} files...\n", count);
    std::string document = realisticManifest(count);
    PrivateKey key = std::move(GeneratePrivateKey().value());
    PublicKey publicKey = key.publicKey();
    std::string payload = GzipCompress(document).value();
    std::string signedFile = SignPayload(key, "manifest", payload).value();
    fs::path signedPath = dir / "manifest.json";
    fs::path payloadPath = dir / "manifest.json.gz";
    if (!writeFileAtomic(signedPath, signedFile) || !writeFileAtomic(payloadPath, payload)) {
        fmt::print(stderr, "cannot write into {}\n", dir.string());
        return 1;
    }

    std::vector<double> gzipTimes;
    std::vector<double> openTimes;
    for (int round = 0; round < kRounds; ++round) {
        gzipTimes.push_back(runChild({"gzip", "-dc", payloadPath.string()}, true).seconds);
        auto start = Clock::now();
        auto opened = Open<Manifest>("manifest", signedFile, publicKey);
        auto valid = opened ? opened->Validate() : Status{};
        openTimes.push_back(seconds(Clock::now() - start));
        if (!opened || !valid) {
            fmt::print(stderr, "the manifest did not open: {}\n",
                       (!opened ? opened.error() : valid.error()).text());
            return 1;
        }
    }
    // For comparison only: the generic JSON layer (document tree, then the field decoder) on the same text.
    std::vector<double> genericTimes;
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        Manifest m;
        if (!json::decode(document, m)) {
            return 1;
        }
        genericTimes.push_back(seconds(Clock::now() - start));
    }

    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string keyText = EncodePublicKey(publicKey);
    struct ChildMemory {
        long peak = -1;  // KiB
        long kept = -1;  // KiB resident at the end beyond what was before the file was read
    };
    auto childMemory = [&](const char* mode) {
        fs::path out = dir / "peak.txt";
        runChild({self, "--child", signedPath.string(), keyText, mode}, false, out);
        std::string text = readFile(out).value_or("-1 -1");
        char* end = nullptr;
        ChildMemory m;
        m.peak = std::strtol(text.c_str(), &end, 10);
        m.kept = std::strtol(end, nullptr, 10);
        return m;
    };
    ChildMemory handed = childMemory("handed");
    long rssHanded = handed.peak;
    long rssKept = childMemory("kept").peak;
    long rssGeneric = childMemory("generic").peak;

    double gzip = median(gzipTimes);
    double open = median(openTimes);
    double mib = 1024.0 * 1024.0;
    double docMiB = static_cast<double>(document.size()) / mib;
    fmt::print("\n");
    fmt::print("{:<52} {:>12}\n", "files", count);
    fmt::print("{:<52} {:>9.1f} MiB\n", "decompressed document", docMiB);
    fmt::print("{:<52} {:>9.1f} MiB\n", "gzip payload", static_cast<double>(payload.size()) / mib);
    fmt::print("{:<52} {:>9.1f} MiB\n", "signed file", static_cast<double>(signedFile.size()) / mib);
    fmt::print("\ntime, median of {} rounds side by side\n", kRounds);
    fmt::print("{:<52} {:>9.3f} s\n", "baseline: gzip -dc payload > /dev/null (process)", gzip);
    fmt::print("{:<52} {:>9.3f} s\n", "Open + decode + Validate (in process)", open);
    fmt::print("{:<52} {:>11.2f}x   (aim: 1.3x; never above the former reader's 1.56x)\n", "ratio",
               open / gzip);
    fmt::print("{:<52} {:>9.3f} s\n", "for comparison: generic JSON layer decode alone",
               median(genericTimes));
    fmt::print("\npeak memory of a child that reads the file, opens and validates it\n");
    fmt::print("{:<52} {:>9.1f} MiB\n", "the file's text handed over to Open",
               static_cast<double>(rssHanded) / 1024);
    fmt::print("{:<52} {:>11.2f}x   (aim: 2x; formerly 3.12x)\n", "ratio to the decompressed document",
               static_cast<double>(rssHanded) / 1024 / docMiB);
    fmt::print("{:<52} {:>9.1f} MiB ({:.2f}x)\n", "of which the validated file list itself",
               static_cast<double>(handed.kept) / 1024, static_cast<double>(handed.kept) / 1024 / docMiB);
    fmt::print("{:<52} {:>9.1f} MiB ({:.2f}x)\n", "the text kept beside it, as a caller that saves it",
               static_cast<double>(rssKept) / 1024, static_cast<double>(rssKept) / 1024 / docMiB);
    fmt::print("{:<52} {:>9.1f} MiB ({:.2f}x)\n", "for comparison: with the generic JSON layer",
               static_cast<double>(rssGeneric) / 1024, static_cast<double>(rssGeneric) / 1024 / docMiB);

    if (keep) {
        writeFileAtomic(dir / "key.txt", keyText).value();
        fmt::print("\nkept in {}\n", dir.string());
        return 0;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
