#pragma once
// Errors are values: an Error carries the sentence shown to the user or logged, an optional kind that
// drives policy (fatal, cancelled), an optional wrapped cause, and an identity for the few fixed errors
// that callers compare against.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace zarvek {

enum class ErrorKind {
    Plain,
    Fatal,      // a download failure that must not be retried
    Cancelled,  // the operation's cancellation token fired
    Deadline,   // the operation's deadline passed
};

class Error;

// A fixed error value: compared by identity through the cause chain.
class FixedError {
  public:
    explicit FixedError(std::string text) : text_(std::move(text)) {}
    FixedError(const FixedError&) = delete;
    FixedError& operator=(const FixedError&) = delete;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

class Error {
  public:
    Error() = default;
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Plain);
    // An error that is one of the fixed values.
    Error(const FixedError& fixed);  // NOLINT(google-explicit-constructor): reads as `return errWebPage;`

    // "message: cause" with the cause kept reachable (the %w of the log and message formats).
    static Error wrap(std::string message, const Error& cause);
    // Same as wrap, but with the message given as a format whose last argument is the cause's text.
    template <class... Args>
    static Error wrapf(const Error& cause, fmt::format_string<Args..., const std::string&> format,
                       Args&&... args) {
        Error e(fmt::format(format, std::forward<Args>(args)..., cause.text()));
        e.cause_ = std::make_shared<Error>(cause);
        e.kind_ = ErrorKind::Plain;
        return e;
    }

    const std::string& text() const { return message_; }
    ErrorKind kind() const { return kind_; }
    // The kind of this error or of any error it wraps.
    bool hasKind(ErrorKind kind) const;
    // True when this error is, or wraps, the fixed error.
    bool is(const FixedError& fixed) const;
    const Error* cause() const { return cause_.get(); }

    Error withKind(ErrorKind kind) const {
        Error e = *this;
        e.kind_ = kind;
        return e;
    }

    // A library's own wording of the failure, for the log only: it never becomes part of text().
    Error withDetail(std::string detail) const;
    const std::string& detail() const { return detail_; }
    // The text followed by the details of this error and of its causes, for a log line.
    std::string logText() const;

    // The HTTP status of the answer this error, or one of its causes, reports; 0 when none does.
    Error withHttpStatus(int status) const;
    int httpStatus() const;

  private:
    std::string message_;
    ErrorKind kind_ = ErrorKind::Plain;
    const FixedError* identity_ = nullptr;
    std::shared_ptr<const Error> cause_;
    std::string detail_;
    int httpStatus_ = 0;
};

// A value or the error that prevented it. Ignoring one is a compile warning: a failure is handled, or
// dropped on purpose with a (void) cast and a word on why.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  public:
    using std::expected<T, Error>::expected;
    Result() = default;
    Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT: a plain expected
};
using Status = Result<void>;

inline std::unexpected<Error> fail(Error e) {
    return std::unexpected<Error>(std::move(e));
}
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

// Short Russian words for a common failure of a system call (a missing file, no access, a full disk),
// for the sentence a player reads; empty for any other condition.
std::string_view systemErrorWords(std::errc condition);

// A fatal error: the download engine gives up on it at once instead of retrying.
inline Error fatalError(const Error& cause) {
    return cause.withKind(ErrorKind::Fatal);
}

}  // namespace zarvek

// Returns early with the error of a Result/Status expression; yields the value otherwise.
#define ZTRY(expr)                                                         \
    __extension__({                                                        \
        auto&& zarvek_try_result_ = (expr);                                \
        if (!zarvek_try_result_) {                                         \
            return std::unexpected(std::move(zarvek_try_result_).error()); \
        }                                                                  \
        std::move(zarvek_try_result_).value();                             \
    })

template <>
struct fmt::formatter<zarvek::Error> : fmt::formatter<std::string_view> {
    auto format(const zarvek::Error& e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.text(), ctx);
    }
};
