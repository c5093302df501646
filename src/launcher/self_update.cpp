#include <fmt/format.h>

#include "base/crypto.h"
#include "base/exe_swap.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/folder.h"
#include "base/text.h"
#include "content/defaults.h"
#include "launcher/launcher.h"
#include "platform/process.h"

namespace zarvek {

// One leading "v" is dropped, empty pieces are skipped, and parsing stops at the first piece that
// is no number or does not fit 64 bits. "v1.2.3-beta.4" gives 1, 2, 3; the 4 after "beta" is not
// reached.
std::vector<std::int64_t> versionParts(std::string_view version) {
    std::string_view t = text::trim(version);
    if (!t.empty() && t.front() == 'v') {
        t.remove_prefix(1);
    }
    std::vector<std::int64_t> parts;
    std::size_t start = 0;
    // start may equal the size, which yields one last empty piece; the step past it then ends the
    // loop, so substr is not asked to begin beyond the text.
    while (start <= t.size()) {
        std::size_t end = t.find_first_of(".-_", start);
        if (end == std::string_view::npos) {
            end = t.size();
        }
        std::string_view piece = t.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) {
            continue;
        }
        std::string_view digits = piece.front() == '+' ? piece.substr(1) : piece;
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
            break;
        }
        std::int64_t value = 0;
        bool overflow = false;
        for (char c : digits) {
            // Tested before multiplying, because signed overflow is undefined. With
            // 922337203685477580 so far, a 7 still fits and gives the largest value, while an 8 is
            // refused.
            if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
                overflow = true;
                break;
            }
            value = value * 10 + (c - '0');
        }
        if (overflow) {
            break;
        }
        parts.push_back(value);
    }
    return parts;
}

// Missing parts count as zero, so "1.2" equals "1.2.0". Parts compare as numbers, so "1.10" is
// above "1.9". A word suffix has no weight: "1.2.0-beta" equals "1.2.0".
int CompareVersions(std::string_view a, std::string_view b) {
    auto pa = versionParts(a);
    auto pb = versionParts(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        std::int64_t x = i < pa.size() ? pa[i] : 0;
        std::int64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

void Launcher::checkLauncherUpdate(const RemoteConfig& cfg, const std::string& cfgURL) {
    auto address = ResolveURL(cfgURL, cfg.Launcher.empty() ? std::string("launcher.json") : cfg.Launcher);
    if (!address) {
        return;
    }
    auto fetched = httpGet(*address, kLauncherInfoLimit);
    if (!fetched && fetched.error().httpStatus() == 404) {
        return;  // no build published
    }
    if (!fetched) {
        log_.Printf("сведения о версии лаунчера не получены: {}", fetched.error().logText());
        return;
    }
    auto opened = Open<LauncherInfo>("launcher", *fetched, opt_.PubKey);
    if (!opened) {
        log_.Printf("launcher.json отклонён: {}", opened.error().text());
        return;
    }
    LauncherInfo info = std::move(*opened);
    info.base = *address;
    info.Notes = text::clip(info.Notes, 600);
    if (!info.complete()) {
        log_.Printf("launcher.json отклонён: неполные данные");
        return;
    }
    std::optional<SettingsCopy> save;
    {
        MutexLock lock(mu_);
        if (CompareVersions(info.Version, opt_.Version) <= 0) {
            if (!updBusy_) {
                update_.reset();
            }
            if (!set_.SkipUpdate.empty()) {
                set_.SkipUpdate.clear();
                save = copySettingsLocked();
            }
        } else {
            if (!update_ || update_->Version != info.Version) {
                log_.PrintfLater("доступна версия лаунчера {}", info.Version);  // under the lock
            }
            if (!updBusy_) {
                update_ = std::move(info);
            }
        }
    }
    if (save) {
        saveSettings(*save);
    }
}

Status Launcher::ApplyUpdate() {
    LauncherInfo offer;
    {
        MutexLock lock(mu_);
        if (!update_ || updBusy_) {
            return {};
        }
        if (jobActive_ || phase_ == Phase::Running) {
            return fail("Сначала дождитесь окончания загрузки и закройте игру");
        }
        updBusy_ = true;
        updDone_ = 0;
        offer = *update_;
    }
    tasks_.spawn([this, offer] {
        Status result = doUpdate(offer);
        // Closing the launcher mid-download is no failure: the offer stays as it was for the next start.
        const bool stopped = !result && result.error().hasKind(ErrorKind::Cancelled);
        std::optional<SettingsCopy> save;
        {
            MutexLock lock(mu_);
            updBusy_ = false;
            if (!result && !stopped) {
                set_.SkipUpdate = offer.Version;
                save = copySettingsLocked();
            }
        }
        if (save) {
            saveSettings(*save);
        }
        if (stopped) {
            log_.Printf("обновление лаунчера прервано: {}", result.error().logText());
        } else if (!result) {
            log_.Printf("обновление лаунчера не удалось: {}", result.error().logText());
            toast("err", "Не удалось обновить лаунчер: " + result.error().text());
        }
    });
    return {};
}

namespace {

// Deletes the download target on every way out unless the swap has taken it.
struct PendingFile {
    std::filesystem::path path;
    File file;
    bool keep = false;
    ~PendingFile() {
        (void)file.close();  // before the removal, which a system may refuse for an open file
        if (!keep) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    }
};

constexpr std::string_view kMismatch = "файл обновления не совпал с описанием";
constexpr std::string_view kNotWritten = "не удалось записать файл обновления";

// The new build as it arrives: every piece counted against the offered size, hashed and written.
struct UpdateSink {
    UpdateSink(File& target, std::int64_t offered) : file(target), size(offered) {}

    File& file;
    std::int64_t size;  // the offered size, which the body may not pass
    Sha256 digest;
    std::int64_t total = 0;
    std::optional<Error> refused;  // why the body was refused, when it was

    Status write(std::string_view piece) {
        total += static_cast<std::int64_t>(piece.size());
        if (total > size) {
            refused = Error(std::string(kMismatch));
            return fail(*refused);
        }
        digest.update(piece);
        if (!file.writeAll(piece)) {
            refused = Error(std::string(kNotWritten));
            return fail(*refused);
        }
        return {};
    }

    // The whole body has arrived: it is the offered file, and it is on disk.
    Status finish(std::string_view hash) {
        if (total != size || text::toLowerAscii(digest.finishHex()) != text::toLowerAscii(hash)) {
            return fail(std::string(kMismatch));
        }
        const bool flushed = file.flush().has_value();
        const bool closed = file.close().has_value();
        if (!flushed || !closed) {
            return fail(std::string(kNotWritten));
        }
        return {};
    }
};

// Whether the downloaded file is a launcher of the offered version, by the defaults block it carries.
Status checkUpdateBuild(const std::filesystem::path& fresh, const std::string& version) {
    auto bytes = readFile(fresh, static_cast<std::size_t>(kMaxLauncherSize));
    if (!bytes) {
        return fail(bytes.error());
    }
    auto defaults = ReadExeDefaults(*bytes);
    if (!defaults || defaults->Version != version) {
        return fail("файл обновления не похож на лаунчер нужной версии");
    }
    return {};
}

std::filesystem::path withSuffix(std::filesystem::path path, std::string_view suffix) {
    path += suffix;
    return path;
}

}  // namespace

Status Launcher::doUpdate(const LauncherInfo& offer) {
    const std::filesystem::path exe = opt_.ExePath;
    if (exe.empty()) {
        return fail("скачайте новую версию с сайта проекта");
    }
    auto address = ResolveURL(offer.base, offer.URL);
    if (!address) {
        return fail("неверный адрес файла обновления");
    }
    PendingFile pending{withSuffix(exe, ".new"), File(), false};
    auto created = createBelow(exe.parent_path(), pending.path, 0755);
    if (!created) {
        return fail("нет прав на запись в папку лаунчера — скачайте новую версию с сайта");
    }
    pending.file = std::move(*created);
    ZTRY(fetchUpdate(*address, offer, pending.file));
    ZTRY(checkUpdateBuild(pending.path, offer.Version));
    ZTRY(swapInUpdate(exe, pending.path, offer.Version));
    pending.keep = true;
    log_.Printf("лаунчер обновлён до {}, перезапуск", offer.Version);
    if (auto started = relaunch(exe); !started) {
        log_.Printf("перезапуск не удался: {}", started.error().logText());
        toast("ok", "Лаунчер обновлён. Запустите его заново.");
        return {};
    }
    Quit();
    return {};
}

Status Launcher::fetchUpdate(const std::string& address, const LauncherInfo& offer, File& file) {
    HttpRequest request;
    request.url = address;
    request.headers = {{"User-Agent", "ZarvekLauncher/" + opt_.Version}};
    request.cancel = stop_.withTimeout(std::chrono::seconds(1800));
    UpdateSink sink(file, offer.Size);
    int status = 0;
    auto onHead = [&](const HttpResponseHead& head) -> Status {
        status = head.status;
        if (head.status != 200) {
            return fail(fmt::format("сайт ответил кодом {}", head.status));
        }
        return {};
    };
    auto onBody = [&](std::string_view block) -> Status {
        // Pieces of at most 64 KiB, each hashed, written and published before the next.
        while (!block.empty()) {
            std::string_view piece = block.substr(0, 65536);
            block.remove_prefix(piece.size());
            ZTRY(sink.write(piece));
            MutexLock lock(mu_);
            updDone_ = sink.total;
        }
        return {};
    };
    if (auto streamed = client_->stream(request, onHead, onBody); !streamed) {
        if (sink.refused) {
            return fail(*sink.refused);
        }
        if (stop_.cancelled()) {
            return fail(Error("лаунчер закрывается", ErrorKind::Cancelled));
        }
        if (status != 0 && status != 200) {
            return fail(fmt::format("сайт ответил кодом {}", status));
        }
        return fail(status == 0 ? "нет связи с сайтом" : "связь прервалась");
    }
    return sink.finish(offer.Hash);
}

Status Launcher::swapInUpdate(const std::filesystem::path& exe, const std::filesystem::path& fresh,
                              const std::string& version) {
    // The version being put in place is marked first: a swap cut short is not offered as if untried.
    SettingsCopy mark;
    {
        MutexLock lock(mu_);
        set_.SkipUpdate = version;
        mark = copySettingsLocked();
    }
    saveSettings(mark);
    if (auto swapped = swapExecutable(exe, fresh, withSuffix(exe, ".old")); !swapped) {
        log_.Printf("замена файла лаунчера не удалась: {}", swapped.error().logText());
        return fail("не удалось заменить файл лаунчера — скачайте новую версию с сайта");
    }
    return {};
}

Status Launcher::relaunch(const std::filesystem::path& exe) {
    std::vector<std::string> args = opt_.RelaunchArgs;
    if (args.empty()) {
        args = {"--after-update"};
    }
    return startDetached(exe, args, exe.parent_path());
}

// The old file may still be locked while the previous process exits, so removal is tried up to ten
// times, a second apart, in a task that does not hold up the caller.
void Launcher::cleanupOldExe(const std::filesystem::path& exe) {
    if (exe.empty()) {
        return;
    }
    tasks_.spawn([this, exe] {
        std::filesystem::path old = exe;
        old += ".old";
        std::filesystem::path fresh = exe;
        fresh += ".new";
        for (int attempt = 0; attempt < 10; ++attempt) {
            std::error_code ec;
            bool removed = std::filesystem::remove(old, ec);
            std::error_code ignored;
            bool updating = false;
            {
                MutexLock lock(mu_);
                updating = updBusy_;
            }
            if (!updating) {
                std::filesystem::remove(fresh, ignored);  // not the file of an update being fetched now
            }
            // remove returns false without an error for a missing file, so with nothing to delete
            // the first pass ends the task.
            if (!ec && (removed || !std::filesystem::exists(old, ignored))) {
                return;
            }
            if (!stop_.sleepFor(std::chrono::seconds(1))) {
                return;
            }
        }
    });
}

Status Launcher::UninstallSelf() {
    if (!opt_.Uninstall) {
        return fail("Лаунчер не установлен — просто удалите его файл");
    }
    {
        MutexLock lock(mu_);
        if (!idleLocked()) {
            return fail("Сначала дождитесь конца загрузки и закройте игру");
        }
    }
    if (auto started = opt_.Uninstall(); !started) {
        log_.Printf("удаление лаунчера не запустилось: {}", started.error().logText());
        return fail("Не удалось запустить удаление лаунчера");
    }
    tasks_.spawn([this] { Quit(); });
    return {};
}

}  // namespace zarvek
