// OpenSSL's half: the authorities are parsed once and added to the store of every TLS context libcurl
// sets up, after it has loaded the system's authorities into it.

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

#include <curl/curl.h>

#include "base/file.h"
#include "base/http_tls.h"
#include "base/path_text.h"
#include "base/text.h"

namespace zarvek::detail {

struct ExtraAuthorities::State {
    std::vector<X509*> certificates;
    ~State() {
        for (X509* certificate : certificates) {
            X509_free(certificate);
        }
    }
};

namespace {

CURLcode addToStore(CURL*, void* context, void* user) {
    const auto& state = *static_cast<const ExtraAuthorities::State*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    for (X509* certificate : state.certificates) {
        // A store that libcurl keeps for the next connection already has them: a repeat is accepted.
        if (store == nullptr || X509_STORE_add_cert(store, certificate) != 1) {
            ERR_clear_error();
            return CURLE_SSL_CACERT_BADFILE;
        }
    }
    return CURLE_OK;
}

}  // namespace

ExtraAuthorities::ExtraAuthorities(std::unique_ptr<State> state) : state_(std::move(state)) {}
ExtraAuthorities::~ExtraAuthorities() = default;

Result<std::shared_ptr<const ExtraAuthorities>> ExtraAuthorities::load(const std::filesystem::path& pem) {
    const std::string what = "не удалось прочитать сертификаты " + text::quote(pathToUtf8(pem));
    auto text = readFile(pem, 16 << 20);
    if (!text) {
        return fail(Error::wrap(what, text.error()));
    }
    auto state = std::make_unique<State>();
    BIO* bio = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
    if (bio == nullptr) {
        return fail(what);
    }
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        state->certificates.push_back(certificate);
    }
    BIO_free(bio);
    // The end of the text is reported as an error of its own; so is any other failure to read.
    ERR_clear_error();
    if (state->certificates.empty()) {
        return fail(what + ": в файле нет сертификатов");
    }
    return std::shared_ptr<const ExtraAuthorities>(new ExtraAuthorities(std::move(state)));
}

void ExtraAuthorities::apply(void* easy) const {
    curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_SSL_CTX_FUNCTION, &addToStore);
    curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_SSL_CTX_DATA, state_.get());
}

}  // namespace zarvek::detail
