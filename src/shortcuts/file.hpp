// shortcuts.json: the user's bindings between runs. Only a successful save writes it.
#pragma once

#include "shortcuts/bindings.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace tw::shell {
class App;
}

namespace tw::shortcuts {

// shortcuts.json in the configuration directory.
std::filesystem::path shortcuts_path(shell::App& app);

// The file's text: members in key order, one per line, two spaces of indent, no final line break.
std::string serialize_bindings(const Bindings& bindings);

// Writes through "shortcuts.tmp" (flushed to disk) and a rename; false leaves the target as it was.
bool write_shortcuts_file(const std::filesystem::path& path, const Bindings& bindings);

struct StoredBindings {
  enum class Kind { absent, invalid, valid };
  Kind kind = Kind::absent;
  Bindings bindings;  // set when valid
};

// Far above what six bindings take; a larger file is not read.
inline constexpr std::size_t kMaxShortcutsFileBytes = 1u << 20;

// absent: the file cannot be read as UTF-8 text; one that is no regular file or is larger than
// kMaxShortcutsFileBytes is not read. invalid: not one JSON object of strings, or
// refused by validate_bindings. Never creates or changes the file.
StoredBindings read_shortcuts_file(const std::filesystem::path& path,
                                   const ShortcutParser& parse = parse_with_shared_parser);

// The object-of-strings reading rules alone: a repeated key keeps its last value.
std::optional<Bindings> parse_bindings_text(std::string_view text);

}  // namespace tw::shortcuts
