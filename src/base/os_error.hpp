#pragma once

#include <string>
#include <system_error>

namespace tw::base {

// "<system description> (os error <code>)": the form every user-facing file error takes.
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);
// Text for the current errno; read errno before any other call can change it.
std::string last_os_error_text();

struct OsError {
    int code = 0;

    std::string text() const { return os_error_text(code); }
    // The file, or a folder on its path, does not exist.
    bool is_not_found() const;
    static OsError last();
};

}  // namespace tw::base
