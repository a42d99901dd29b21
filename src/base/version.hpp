// Version texts the program shows or trusts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::base {

// Digits and dots ("1.2.10"), optionally "-" and a short pre-release tag of letters, digits and
// dots ("1.3.0-rc.1"); at most 64 characters in all.
bool is_plain_version(std::string_view text);

// The executable carries its own version between these two texts, so an update package (which is
// the executable) tells its version by its bytes.
#define TW_VERSION_MARKER_OPEN "\n@tumblewisp-version:"
#define TW_VERSION_MARKER_CLOSE "@\n"

// The plain version a file's marker names; none when it has no such marker or markers that
// disagree.
std::optional<std::string> find_version_marker(std::string_view bytes);

}  // namespace tw::base
