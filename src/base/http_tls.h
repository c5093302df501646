#pragma once
// The HTTP client's trust in certificate authorities beyond the system's own, done the way the TLS
// library of the build allows: OpenSSL (posix/) adds them to each connection's store, which the system's
// authorities already fill; Schannel (win32/) can only be given one set of roots, so there the file's
// authorities stand in for the Windows store. Only the HTTP client includes this header.

#include <filesystem>
#include <memory>

#include "base/error.h"

namespace zarvek::detail {

class ExtraAuthorities {
  public:
    // Reads the PEM file; fails when it cannot be read or holds no certificate.
    static Result<std::shared_ptr<const ExtraAuthorities>> load(const std::filesystem::path& pem);
    ~ExtraAuthorities();
    ExtraAuthorities(const ExtraAuthorities&) = delete;
    ExtraAuthorities& operator=(const ExtraAuthorities&) = delete;

    // Sets one HTTPS hop's options on its easy handle (a CURL*), after the handle was reset.
    void apply(void* easy) const;

    struct State;

  private:
    explicit ExtraAuthorities(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace zarvek::detail
