/*
 * Formats operating-system error codes as "<description> (os error N)". The error_code overload
 * sends only system and generic categories through the errno text and leaves other categories to
 * their own message. OsError wraps a captured errno.
 */
#include "base/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace tw::base {

std::string os_error_text(int code) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* desc = strerror_r(code, buf, sizeof buf);
    std::string text = desc ? desc : "Unknown error";
    // Trailing blanks and line breaks are trimmed so the code suffix follows the description
    // directly.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\t')) {
        text.pop_back();
    }
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return os_error_text(ec.value());
    }
    return ec.message();
}

std::string last_os_error_text() { return os_error_text(errno); }

bool OsError::is_not_found() const { return code == ENOENT; }

OsError OsError::last() { return OsError{errno}; }

}  // namespace tw::base
