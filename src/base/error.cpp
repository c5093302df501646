/*
 * Builds error values and answers questions about them by walking the chain of causes from the
 * outermost error inwards. Wrapping copies the cause into shared, read-only storage, so copies of
 * an error share one chain. The with... methods change a copy and leave the original as it was.
 */
#include "base/error.h"

namespace zarvek {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error::Error(const FixedError& fixed) : message_(fixed.text()), identity_(&fixed) {}

Error Error::wrap(std::string message, const Error& cause) {
    // The wrapper's own kind stays Plain; the cause's kind, identity and status are found through
    // the chain.
    Error e(message + ": " + cause.text());
    e.cause_ = std::make_shared<Error>(cause);
    return e;
}

bool Error::hasKind(ErrorKind kind) const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
        if (e->kind_ == kind) {
            return true;
        }
    }
    return false;
}

bool Error::is(const FixedError& fixed) const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
        // Compares addresses, not wording: another FixedError with the same text does not match.
        if (e->identity_ == &fixed) {
            return true;
        }
    }
    return false;
}

Error Error::withDetail(std::string detail) const {
    Error e = *this;
    e.detail_ = std::move(detail);
    return e;
}

std::string Error::logText() const {
    // wrap has already joined the causes' texts into this message, so only their details are
    // added: "a: b" whose cause has detail "x" gives "a: b (x)".
    std::string out = message_;
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
        if (!e->detail_.empty()) {
            out += " (" + e->detail_ + ")";
        }
    }
    return out;
}

Error Error::withHttpStatus(int status) const {
    Error e = *this;
    e.httpStatus_ = status;
    return e;
}

int Error::httpStatus() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
        // The outermost status that is set wins over those of its causes.
        if (e->httpStatus_ != 0) {
            return e->httpStatus_;
        }
    }
    return 0;
}

}  // namespace zarvek
