#include "base/atomic_write.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/uuid.hpp"

namespace tw::base {
namespace {

bool is_dir(const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int open_retrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

const AtomicWriteMessages& settings_save_messages() {
    static const AtomicWriteMessages msgs{
        .no_parent = "保存位置无效",
        .create_dir = "无法创建设置目录：{}",
        .create_temp = "无法写入设置：{}",
        .write = "无法保存设置：{}",
        .commit = "无法完成保存：{}",
    };
    return msgs;
}

std::string format_message(std::string_view format, std::string_view detail) {
    std::string out(format);
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, detail);
    return out;
}

std::expected<void, OsError> create_dir_all(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    // Walk up only as far as needed, then create downwards; the OS's own error is kept.
    std::vector<std::filesystem::path> pending{dir};
    while (!pending.empty()) {
        const auto& p = pending.back();
        if (::mkdir(p.c_str(), 0777) == 0) {
            pending.pop_back();
            continue;
        }
        int err = errno;
        if (err == ENOENT) {
            auto parent = p.parent_path();
            if (!parent.empty() && parent != p) {
                pending.push_back(std::move(parent));
                continue;
            }
        }
        if (err != ENOENT && is_dir(p)) {
            pending.pop_back();
            continue;
        }
        return std::unexpected(OsError{err});
    }
    return {};
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   const AtomicWriteMessages& msgs, bool owner_only) {
    const auto name = target.filename();
    if (name.empty() || name == "." || name == "..") return std::unexpected(msgs.no_parent);
    const auto folder = target.parent_path();

    if (auto made = create_dir_all(folder); !made) {
        return std::unexpected(format_message(msgs.create_dir, made.error().text()));
    }

    const auto dir = folder.empty() ? std::filesystem::path(".") : folder;
    std::filesystem::path temp;
    int fd = -1;
    const mode_t mode = owner_only ? 0600 : 0666;
    for (;;) {
        temp = dir / ("." + name.string() + "." + random_alnum(6));
        fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) break;
        if (errno != EEXIST) return std::unexpected(format_message(msgs.create_temp, last_os_error_text()));
    }

    auto fail = [&](const std::string& format, int err) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(format_message(format, os_error_text(err)));
    };

    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(msgs.write, errno);
        }
        if (n == 0) return fail(msgs.write, EIO);
        done += static_cast<std::size_t>(n);
    }

    if (::fsync(fd) != 0) return fail(msgs.commit, errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(format_message(msgs.commit, os_error_text(err)));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(format_message(msgs.commit, os_error_text(err)));
    }
    // Make the rename itself durable; the new content is already in place, so a failure
    // here is not the caller's concern.
    int dfd = open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

namespace {
constexpr std::size_t kTempSuffix = 6;

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

bool is_atomic_write_temp(std::string_view name, std::string_view target) {
    // "." + target + "." + six letters or digits
    if (target.empty() || name.size() != target.size() + 2 + kTempSuffix) return false;
    if (name.front() != '.' || name.substr(1, target.size()) != target || name[target.size() + 1] != '.') return false;
    for (char c : name.substr(target.size() + 2)) {
        if (!is_alnum(c)) return false;
    }
    return true;
}

void remove_own_file(const std::filesystem::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    ::unlink(path.c_str());
}

void remove_atomic_write_leftovers(const std::filesystem::path& dir,
                                   const std::function<bool(std::string_view target)>& ours) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name.size() < 3 + kTempSuffix || name.front() != '.') continue;
        const auto target = name.substr(1, name.size() - 2 - kTempSuffix);
        if (is_atomic_write_temp(name, target) && ours(target)) found.emplace_back(name);
    }
    ::closedir(d);
    for (const auto& name : found) remove_own_file(dir / name);
}

std::expected<std::string, OsError> read_file_bytes(const std::filesystem::path& path) {
    int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(OsError::last());
    std::string out;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            OsError err = OsError::last();
            ::close(fd);
            return std::unexpected(err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace tw::base
