// Folders of this user alone inside folders that every user may write (the temporary folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tw::base {

// A folder (not a link to one) owned by uid that no one else may read, write or enter.
bool is_private_dir(const std::filesystem::path& dir, unsigned uid);

// A folder under parent for this user alone, the same one from run to run: parent/name,
// made with mode 0700 when missing; when another user, a link, a file or a folder open to
// others holds that name, the first of parent/name-2 … parent/name-9 that is ours or can be
// made. None when every one of them is taken.
std::optional<std::filesystem::path> private_folder(const std::filesystem::path& parent, const std::string& name);

}  // namespace tw::base
