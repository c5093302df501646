#pragma once
// Text that nearly every record leaves empty: one pointer wide, the characters on the heap only when set.
// A list of 300,000 manifest entries with a few block maps pays 8 bytes per entry instead of 32.

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace zarvek {

class SparseText {
  public:
    SparseText() = default;
    SparseText(std::string text) { assign(std::move(text)); }
    SparseText(std::string_view text) { assign(std::string(text)); }
    SparseText(const char* text) { assign(std::string(text)); }

    SparseText(const SparseText& other)
        : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
    SparseText(SparseText&&) noexcept = default;
    SparseText& operator=(const SparseText& other) {
        if (this != &other) {
            text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
        }
        return *this;
    }
    SparseText& operator=(SparseText&&) noexcept = default;
    ~SparseText() = default;

    bool empty() const { return !text_; }
    void clear() { text_.reset(); }
    std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    std::string str() const { return std::string(view()); }

    friend bool operator==(const SparseText& a, const SparseText& b) { return a.view() == b.view(); }
    friend bool operator==(const SparseText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SparseText& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const SparseText& a, const std::string& b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& os, const SparseText& t) { return os << t.view(); }

  private:
    // Empty text is held as no pointer at all, so empty() and equality never see an allocated "".
    void assign(std::string text) {
        if (text.empty()) {
            text_.reset();
        } else {
            text_ = std::make_unique<std::string>(std::move(text));
        }
    }

    std::unique_ptr<std::string> text_;
};

}  // namespace zarvek
