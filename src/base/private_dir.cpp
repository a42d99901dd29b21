#include "base/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace tw::base {

bool is_private_dir(const std::filesystem::path& dir, unsigned uid) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

std::optional<std::filesystem::path> private_folder(const std::filesystem::path& parent, const std::string& name) {
    const unsigned uid = ::geteuid();
    for (int n = 1; n <= 9; ++n) {
      std::filesystem::path dir = parent / (n == 1 ? name : name + "-" + std::to_string(n));
      // mkdir never follows a link at the last step; what exists is judged by lstat alone.
      (void)::mkdir(dir.c_str(), 0700);
      if (is_private_dir(dir, uid)) return dir;
    }
    return std::nullopt;
}

}  // namespace tw::base
