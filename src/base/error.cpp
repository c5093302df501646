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

namespace {

struct ConditionWords {
    std::errc condition;
    std::string_view words;
};

constexpr ConditionWords kConditionWords[] = {
    {std::errc::no_such_file_or_directory, "нет такого файла или папки"},
    {std::errc::permission_denied, "нет прав доступа"},
    {std::errc::operation_not_permitted, "нет прав доступа"},
    {std::errc::not_a_directory, "на пути стоит файл, а не папка"},
    {std::errc::is_a_directory, "это папка, а не файл"},
    {std::errc::no_space_on_device, "на диске нет места"},
    {std::errc::read_only_file_system, "диск открыт только для чтения"},
    {std::errc::file_exists, "такой файл уже есть"},
    {std::errc::filename_too_long, "слишком длинное имя"},
    {std::errc::too_many_symbolic_link_levels, "ссылки на пути ведут по кругу"},
    {std::errc::too_many_files_open, "открыто слишком много файлов"},
    {std::errc::too_many_files_open_in_system, "открыто слишком много файлов"},
    {std::errc::io_error, "ошибка чтения или записи диска"},
    {std::errc::device_or_resource_busy, "файл занят другой программой"},
    {std::errc::cross_device_link, "файлы на разных дисках"},
};

}  // namespace

std::string_view systemErrorWords(std::errc condition) {
    for (const ConditionWords& row : kConditionWords) {
        if (row.condition == condition) {
            return row.words;
        }
    }
    return {};
}

}  // namespace zarvek
