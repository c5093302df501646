// Schannel's half: libcurl takes the file's text as the roots it verifies the server's chain against, in
// place of the Windows store (Schannel cannot add to that store for one connection).

#include <string>

#include <curl/curl.h>

#include "base/file.h"
#include "base/http_tls.h"
#include "base/path_text.h"
#include "base/text.h"

namespace zarvek::detail {

struct ExtraAuthorities::State {
    std::string pem;
};

ExtraAuthorities::ExtraAuthorities(std::unique_ptr<State> state) : state_(std::move(state)) {}
ExtraAuthorities::~ExtraAuthorities() = default;

Result<std::shared_ptr<const ExtraAuthorities>> ExtraAuthorities::load(const std::filesystem::path& pem) {
    const std::string what = "не удалось прочитать сертификаты " + text::quote(pathToUtf8(pem));
    auto text = readFile(pem, 16 << 20);
    if (!text) {
        return fail(Error::wrap(what, text.error()));
    }
    if (text->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        return fail(what + ": в файле нет сертификатов");
    }
    auto state = std::make_unique<State>();
    state->pem = std::move(*text);
    return std::shared_ptr<const ExtraAuthorities>(new ExtraAuthorities(std::move(state)));
}

void ExtraAuthorities::apply(void* easy) const {
    curl_blob blob{const_cast<char*>(state_->pem.data()), state_->pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace zarvek::detail
