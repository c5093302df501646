/*
 * Keeps registry keys as folders under the user's state folder, with the values of a key in one
 * JSON file inside its folder. Opening a key reads that file into a RegistryKey; its getters work
 * on this copy, and its setters change the copy and then write all of it back. Access to the files
 * goes through one mutex of the process, while the copies themselves are not locked.
 */
#include <cstdlib>
#include <system_error>

#include "base/file.h"
#include "base/json.h"
#include "base/thread_safety.h"
#include "platform/known_folders.h"
#include "platform/registry.h"

namespace zarvek {

namespace {

constexpr std::string_view kValuesFile = "values.json";
constexpr std::size_t kValuesLimit = 1 << 20;

struct StoredValues {
    std::map<std::string, std::string> text;
    std::map<std::string, std::int64_t> number;
};
// Names the fields of the JSON file. These names are the stored format: with another name here,
// values saved earlier would no longer be found.
template <class V>
void jsonFields(V& v, StoredValues& s) {
    v("text", s.text);
    v("number", s.number);
}

// Writers of one process take turns, so two saves of one key never interleave their read and write. What
// it guards is the store's files, which the analysis cannot name.
Mutex& storeMutex() {
    static Mutex mu;
    return mu;
}

}  // namespace

Registry Registry::user() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // Only an absolute XDG_STATE_HOME counts; unset, empty or relative, it gives way to
    // ~/.local/state, so the store does not depend on the current folder.
    std::filesystem::path base = (state != nullptr && state[0] == '/')
                                     ? std::filesystem::path(state)
                                     : KnownFolders::home() / ".local" / "state";
    return Registry(base / "zarvek-registry" / "HKEY_CURRENT_USER");
}

Result<std::filesystem::path> Registry::keyLocation(std::string_view key) const {
    std::filesystem::path folder = root_;
    std::size_t start = 0;
    // "A\B" becomes root/A/B. The test is <= so that an empty key, or the empty part after a
    // trailing backslash as in "A\", still enters the loop and is refused below.
    while (start <= key.size()) {
        std::size_t end = key.find('\\', start);
        if (end == std::string_view::npos) {
            end = key.size();
        }
        std::string_view part = key.substr(start, end - start);
        // A component is one folder name: nothing that could climb out of the store or name a file.
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos ||
            part.find('\0') != std::string_view::npos) {
            return fail("недопустимое имя раздела реестра: " + std::string(key));
        }
        folder /= std::string(part);
        start = end + 1;
    }
    return folder;
}

Result<RegistryKey> Registry::open(std::string_view key) const {
    std::filesystem::path folder = ZTRY(keyLocation(key));
    RegistryKey k;
    k.location_ = folder / kValuesFile;
    MutexLock lock(storeMutex());
    std::error_code ec;
    // A missing folder is a missing key and an error; a folder without the values file is a key
    // that exists and is empty.
    if (!std::filesystem::is_directory(folder, ec)) {
        return fail("раздел реестра не найден: " + std::string(key));
    }
    if (!std::filesystem::exists(k.location_, ec)) {
        return k;  // a key with no values yet
    }
    std::string text = ZTRY(readFile(k.location_, kValuesLimit));
    StoredValues values;
    ZTRY(json::decode(text, values));
    k.texts_ = std::move(values.text);
    k.numbers_ = std::move(values.number);
    return k;
}

Result<RegistryKey> Registry::create(std::string_view key) const {
    std::filesystem::path folder = ZTRY(keyLocation(key));
    {
        // The block ends the lock before open(), which takes the same mutex itself.
        MutexLock lock(storeMutex());
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            return fail(Error(ec.message()));
        }
    }
    return open(key);
}

Result<bool> Registry::remove(std::string_view key) const {
    std::filesystem::path folder = ZTRY(keyLocation(key));
    MutexLock lock(storeMutex());
    std::error_code ec;
    // The status of the entry itself, not of a link's target: remove_all() does not follow links
    // either. Subkeys are folders inside this one and go with it.
    auto status = std::filesystem::symlink_status(folder, ec);
    if (!std::filesystem::exists(status)) {
        return false;
    }
    std::filesystem::remove_all(folder, ec);
    if (ec) {
        return fail(Error(ec.message()));
    }
    return true;
}

std::optional<std::string> RegistryKey::text(std::string_view name) const {
    auto it = texts_.find(std::string(name));
    return it == texts_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::uint32_t> RegistryKey::number(std::string_view name) const {
    auto it = numbers_.find(std::string(name));
    // The file holds 64-bit numbers, so one edited by hand may not fit; -1 or 4294967296 reads as
    // absent instead of being cut to 32 bits.
    if (it == numbers_.end() || it->second < 0 || it->second > 0xFFFFFFFFLL) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(it->second);
}

Status RegistryKey::setText(std::string_view name, std::string_view value) {
    // A name has one value of one kind: without this, the old number would stay beside the new
    // text and both getters would answer.
    numbers_.erase(std::string(name));
    texts_[std::string(name)] = std::string(value);
    return save();
}

Status RegistryKey::setNumber(std::string_view name, std::uint32_t value) {
    texts_.erase(std::string(name));
    numbers_[std::string(name)] = value;
    return save();
}

Status RegistryKey::save() {
    MutexLock lock(storeMutex());
    std::error_code ec;
    // A key removed since it was opened is not brought back by a late save; the caller gets an
    // error instead.
    if (!std::filesystem::is_directory(location_.parent_path(), ec)) {
        return fail("раздел реестра удалён");
    }
    StoredValues values{texts_, numbers_};
    return writeFileAtomic(location_, json::encode(values, 2));
}

}  // namespace zarvek
