#include "support/test_site.h"

#include <stdexcept>

namespace zarvek::testing {

namespace {

// A test peer serves under Wine too, where no connection's owner can be told.
LoopbackServerOptions servedHere(LoopbackServerOptions options) {
    (void)relaxSameUserRuleWhereItCannotWork(options);  // the reason is Wine's, known to the suite
    return options;
}

}  // namespace

TestSite::TestSite(LoopbackServerOptions options) : site_(dir_.path(), servedHere(std::move(options))) {
    if (auto r = site_.start(); !r) {
        throw std::runtime_error("test site did not start: " + r.error().text());
    }
}

TestSite::~TestSite() {
    site_.stop();
}

std::string TestSite::url(std::string_view path) const {
    std::string out = "http://127.0.0.1:" + std::to_string(site_.port());
    if (path.empty() || path.front() != '/') {
        out += '/';
    }
    out += path;
    return out;
}

std::filesystem::path TestSite::write(std::string_view relative, std::string_view bytes) const {
    return dir_.write(relative, bytes);
}

std::string patternBytes(std::size_t n, unsigned seed) {
    std::string out(n, '\0');
    // This is a xorshift generator. Its state must not be zero, since shifts and xors would keep
    // it there, so seed must differ from the constant.
    std::uint32_t x = 2463534242u ^ seed;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x & 0xff);
    }
    return out;
}

}  // namespace zarvek::testing
