// zarvek-publish keygen --out KEYFILE: a new Ed25519 signing key.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <memory>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "commands.h"
#include "private_file.h"

namespace zarvek::publish {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// Both halves as text: the private one goes to the file, the public one to standard output.
struct KeyPair {
    std::string privatePem;  // PKCS#8
    std::string publicBase64;
};

// The key is written as PEM into a memory BIO, and the public half is taken from the same key
// object as raw bytes. No cipher is passed, so the PEM is not encrypted and depends on the rights
// of its file.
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
    // The pointer leads into the BIO's own memory and the text has no terminating zero, so it is
    // copied below by its length while the BIO is alive.
    long pemSize = BIO_get_mem_data(bio.get(), &pem);
    std::array<unsigned char, 32> raw{};
    // Goes in as the buffer's capacity and comes back as the length written. An Ed25519 public key
    // is 32 bytes, which base64 turns into 44 characters.
    std::size_t rawSize = raw.size();
    if (pemSize <= 0 || EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &rawSize) != 1 || rawSize != 32) {
        return fail("не удалось получить открытый ключ");
    }
    KeyPair pair;
    pair.privatePem.assign(pem, static_cast<std::size_t>(pemSize));
    pair.publicBase64 = base64Encode(std::string_view(reinterpret_cast<const char*>(raw.data()), rawSize));
    return pair;
}

// The private key file is its owner's alone before the key is written into it (POSIX: created 0600 in one
// step; Windows: its rights replaced while it is still empty), and it never replaces an existing file:
// overwriting the project's signing key by mistake would lose it for good.
Status writePrivateFile(const std::filesystem::path& path, std::string_view data) {
    std::error_code ec;
    // The link itself is examined, so a link to a missing target also counts as existing. An
    // answer other than not_found stops here, a failed query included.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
        return fail(fmt::format("файл {} уже есть; ключ не перезаписывается", pathToUtf8(path)));
    }
    auto file = File::createNew(path, 0600);
    if (!file) {
        return fail(fileError("не удалось создать файл", path, file.error()));
    }
    // Closes the file and then removes it, so that a partly written key does not stay behind and
    // make the next run refuse the path.
    auto abandon = [&](const Error& why) {
        (void)file->close();
        (void)removeFile(path);
        return fail(fileError("не удалось записать", path, why));
    };
    if (auto restricted = restrictToOwner(path); !restricted) {
        (void)file->close();
        (void)removeFile(path);
        return restricted;
    }
    if (auto written = file->writeAll(data); !written) {
        return abandon(written.error());
    }
    // A failed flush or close counts as a failed write, because keygen must not print a public key
    // whose private half was not stored.
    if (auto flushed = file->flush(); !flushed) {
        return abandon(flushed.error());
    }
    if (auto closed = file->close(); !closed) {
        return abandon(closed.error());
    }
    return {};
}

Status keygen(const std::string& out) {
    KeyPair pair = ZTRY(generateKey());
    auto written = writePrivateFile(pathFromUtf8(out), pair.privatePem);
    // The PEM text is wiped before the result is looked at, so success and failure both clear it.
    // OPENSSL_cleanse is used because a plain memset of memory that is not read again may be
    // optimized away.
    OPENSSL_cleanse(pair.privatePem.data(), pair.privatePem.size());
    if (!written) {
        return written;
    }
    fmt::print("{}\n", pair.publicBase64);
    return {};
}

}  // namespace

CommandRun defineKeygen(CLI::App& command) {
    auto out = std::make_shared<std::string>();
    command.add_option("--out", *out, "файл закрытого ключа (создаётся, существующий не заменяется)")
        ->type_name("KEYFILE")
        ->required();
    return [out] { return keygen(*out); };
}

}  // namespace zarvek::publish
