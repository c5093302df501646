// zarvek-publish keygen --out KEYFILE: a new Ed25519 signing key.

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "cli.h"
#include "commands.h"

namespace zarvek::publish {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

struct KeyPair {
    std::string privatePem;  // PKCS#8
    std::string publicBase64;
};

Result<KeyPair> generateKey() {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        return fail("не удалось создать ключ Ed25519");
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return fail("не удалось записать закрытый ключ");
    }
    char* pem = nullptr;
    long pemSize = BIO_get_mem_data(bio.get(), &pem);
    std::array<unsigned char, 32> raw{};
    std::size_t rawSize = raw.size();
    if (pemSize <= 0 || EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &rawSize) != 1 || rawSize != 32) {
        return fail("не удалось получить открытый ключ");
    }
    KeyPair pair;
    pair.privatePem.assign(pem, static_cast<std::size_t>(pemSize));
    pair.publicBase64 = base64Encode(std::string_view(reinterpret_cast<const char*>(raw.data()), rawSize));
    return pair;
}

// The private key file is created 0600 in one step (no moment in which others could open it) and never
// replaces an existing file: overwriting the project's signing key by mistake would lose it for good.
Status writePrivateFile(const std::string& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return fail(fmt::format("файл {} уже есть; ключ не перезаписывается", path));
        }
        return fail(fileError("не удалось создать файл", path, errno));
    }
    auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(path.c_str());
        return fail(fileError("не удалось записать", path, code));
    };
    // The umask may only have narrowed 0600; set it exactly.
    if (::fchmod(fd, 0600) != 0) {
        return abandon(errno);
    }
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return abandon(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) {
        return abandon(errno);
    }
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(path.c_str());
        return fail(fileError("не удалось записать", path, code));
    }
    return {};
}

}  // namespace

int runKeygen(std::span<const std::string> args) {
    static constexpr FlagDef kFlags[] = {{"--out", true}};
    auto flags = parseFlags(args, kFlags);
    if (!flags) {
        return reportError(flags.error());
    }
    if (flags->size() > 1) {
        return reportError(Error("параметр --out указан несколько раз"));
    }
    std::string out = flags->empty() ? std::string() : flags->front().value;
    if (out.empty()) {
        return reportError(Error("укажите файл ключа: keygen --out KEYFILE"));
    }
    auto pair = generateKey();
    if (!pair) {
        return reportError(pair.error());
    }
    auto written = writePrivateFile(out, pair->privatePem);
    OPENSSL_cleanse(pair->privatePem.data(), pair->privatePem.size());
    if (!written) {
        return reportError(written.error());
    }
    fmt::print("{}\n", pair->publicBase64);
    return 0;
}

}  // namespace zarvek::publish
