#include "base/error.h"

namespace zarvek {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error::Error(const FixedError& fixed) : message_(fixed.text()), identity_(&fixed) {}

Error Error::wrap(std::string message, const Error& cause) {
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
        if (e->httpStatus_ != 0) {
            return e->httpStatus_;
        }
    }
    return 0;
}

std::string_view systemErrorWords(std::errc condition) {
    switch (condition) {
        case std::errc::no_such_file_or_directory:
            return "нет такого файла или папки";
        case std::errc::permission_denied:
        case std::errc::operation_not_permitted:
            return "нет прав доступа";
        case std::errc::not_a_directory:
            return "на пути стоит файл, а не папка";
        case std::errc::is_a_directory:
            return "это папка, а не файл";
        case std::errc::no_space_on_device:
            return "на диске нет места";
        case std::errc::read_only_file_system:
            return "диск открыт только для чтения";
        case std::errc::file_exists:
            return "такой файл уже есть";
        case std::errc::filename_too_long:
            return "слишком длинное имя";
        case std::errc::too_many_symbolic_link_levels:
            return "ссылки на пути ведут по кругу";
        case std::errc::too_many_files_open:
        case std::errc::too_many_files_open_in_system:
            return "открыто слишком много файлов";
        case std::errc::io_error:
            return "ошибка чтения или записи диска";
        case std::errc::device_or_resource_busy:
            return "файл занят другой программой";
        case std::errc::cross_device_link:
            return "файлы на разных дисках";
        default:
            return {};
    }
}

}  // namespace zarvek
