/*
 * Saves files so that a reader sees either the old or the complete new content: an exclusively
 * created temporary sibling is filled, fsynced, renamed over the target, and then the folder is
 * fsynced. write_file_atomic chains create_dir_all, create_temp_sibling, write_all and
 * commit_temp_sibling and turns each OsError into one of the caller's messages. Leftovers of
 * killed saves are found by the naming rule that is_atomic_write_temp checks. Reads share
 * read_open_file; read_regular_file also refuses folders, devices, other users' files and
 * oversized files both before and after opening, and FileIdentity records what tells one version
 * of a file from another.
 */
#include "base/atomic_write.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/uuid.hpp"

namespace tw::base {
namespace {

// Follows links through stat; any stat failure counts as not a folder.
bool is_dir(const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Retries only when a signal interrupted open; any other failure returns -1 and leaves errno for
// the caller.
int open_retrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Times are folded into nanoseconds since the epoch, e.g. 2 s and 5 ns give 2'000'000'005.
FileIdentity identity_of(const struct stat& st) {
    constexpr std::int64_t ns = 1'000'000'000;
    return {static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec * ns + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * ns + st.st_ctim.tv_nsec, static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_dev)};
}

}  // namespace

// Built once on the first call and shared; the returned reference stays valid for the rest of the
// program.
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

// Only the first "{}" is replaced, and a format without one comes back unchanged, e.g. "a{}b{}"
// with "x" gives "axb{}".
std::string format_message(std::string_view format, std::string_view detail) {
    std::string out(format);
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, detail);
    return out;
}

std::expected<void, OsError> create_dir_all(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    // Walk up only as far as needed, then create downwards; the OS's own error is kept.
    std::vector<std::filesystem::path> pending{dir};
    // pending works as a stack whose top is the deepest path still to be made: if mkdir of a/b/c
    // fails with ENOENT, a/b and then a are pushed; once a is made it is popped and a/b is tried
    // again.
    while (!pending.empty()) {
        const auto& p = pending.back();
        if (::mkdir(p.c_str(), 0777) == 0) {
            pending.pop_back();
            continue;
        }
        int err = errno;
        // A missing path with no further parent (a root or a single relative name) falls through
        // and fails with ENOENT below.
        if (err == ENOENT) {
            auto parent = p.parent_path();
            if (!parent.empty() && parent != p) {
                pending.push_back(std::move(parent));
                continue;
            }
        }
        // Any other error, such as EEXIST, is accepted only when a folder now stands at the path,
        // so a plain file there still fails.
        if (err != ENOENT && is_dir(p)) {
            pending.pop_back();
            continue;
        }
        return std::unexpected(OsError{err});
    }
    return {};
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   const AtomicWriteMessages& msgs, bool owner_only,
                                                   FileIdentity* identity) {
    const auto name = target.filename();
    // A target such as "dir/" or "dir/.." names no file, so it fails before any folder or file is
    // created.
    if (name.empty() || name == "." || name == "..") return std::unexpected(msgs.no_parent);
    const auto folder = target.parent_path();

    if (auto made = create_dir_all(folder); !made) {
        return std::unexpected(format_message(msgs.create_dir, made.error().text()));
    }

    // Like any mode given to open, these are still reduced by the process umask.
    auto temp = create_temp_sibling(target, owner_only ? 0600 : 0666);
    if (!temp) return std::unexpected(format_message(msgs.create_temp, temp.error().text()));

    // A failed write is cleaned up here; a failed commit is not, because commit_temp_sibling
    // closes and unlinks the temporary file itself.
    if (auto written = write_all(temp->fd, bytes); !written) {
        ::close(temp->fd);
        ::unlink(temp->path.c_str());
        return std::unexpected(format_message(msgs.write, written.error().text()));
    }
    if (auto committed = commit_temp_sibling(*temp, target, identity); !committed) {
        return std::unexpected(format_message(msgs.commit, committed.error().text()));
    }
    return {};
}

std::expected<TempSibling, OsError> create_temp_sibling(const std::filesystem::path& target, unsigned mode) {
    const auto folder = target.parent_path();
    // A bare file name puts its temporary sibling in the current directory.
    const auto dir = folder.empty() ? std::filesystem::path(".") : folder;
    for (;;) {
        // The name is "." + file name + "." + six random characters; with a target of
        // a/settings.json, the sibling is a/.settings.json.X7k2Qp.
        TempSibling temp{dir / ("." + target.filename().string() + "." + random_alnum(6))};
        temp.fd = open_retrying(temp.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (temp.fd >= 0) return temp;
        // Only EEXIST (the drawn name is already taken) draws again; every other open failure ends
        // the attempt.
        if (errno != EEXIST) return std::unexpected(OsError::last());
    }
}

// write may take fewer bytes than asked, so the loop goes on from done; a zero return with bytes
// still left is reported as EIO rather than retried forever.
std::expected<void, OsError> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(OsError::last());
        if (n == 0) return std::unexpected(OsError{EIO});
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// The data is fsynced before the rename so that the target name never points at unflushed content;
// the first error wins and skips the later steps, but the descriptor is closed in every case.
std::expected<void, OsError> commit_temp_sibling(const TempSibling& temp, const std::filesystem::path& target,
                                                 FileIdentity* identity) {
    int err = ::fsync(temp.fd) != 0 ? errno : 0;
    if (err == 0 && ::rename(temp.path.c_str(), target.c_str()) != 0) err = errno;
    // Through the descriptor, after the rename (which may change the change time): the file
    // written, whatever another process has put at target since.
    struct stat st{};
    // The identity is filled only after a successful rename; a failed fstat resets it to its
    // defaults instead of leaving the caller's earlier value.
    if (err == 0 && identity) {
        if (::fstat(temp.fd, &st) == 0) *identity = identity_of(st);
        else *identity = {};
    }
    // A failed close counts only when nothing failed before it, so the first error is the one
    // reported.
    if (::close(temp.fd) != 0 && err == 0) err = errno;
    // After a successful rename the temporary name no longer exists, so the unlink only matters
    // when the fsync or the rename failed.
    if (err != 0) {
        ::unlink(temp.path.c_str());
        return std::unexpected(OsError{err});
    }
    // Make the rename itself durable; the new content is already in place, so a failure
    // here is not the caller's concern.
    const auto folder = target.parent_path();
    // A target without a folder part syncs the current directory.
    int dfd = open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

namespace {
// Length of the random suffix; it must match the six characters create_temp_sibling draws, or
// leftovers would no longer be recognised.
constexpr std::size_t kTempSuffix = 6;

// ASCII letters and digits only, independent of the locale, unlike std::isalnum.
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

bool is_atomic_write_temp(std::string_view name, std::string_view target) {
    // "." + target + "." + six letters or digits
    if (target.empty() || name.size() != target.size() + 2 + kTempSuffix) return false;
    // E.g. ".a.json.Ab3x9Z" against "a.json": the length 14 is 6 + 2 + 6, the dot comes first, the
    // target follows, a dot stands at index 7, and six letters or digits come last.
    if (name.front() != '.' || name.substr(1, target.size()) != target || name[target.size() + 1] != '.') return false;
    for (char c : name.substr(target.size() + 2)) {
        if (!is_alnum(c)) return false;
    }
    return true;
}

void remove_own_file(const std::filesystem::path& path) {
    struct stat st{};
    // lstat does not follow links, so a link is never a regular file here and is left in place, as
    // is another user's file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    ::unlink(path.c_str());
}

void remove_atomic_write_leftovers(const std::filesystem::path& dir,
                                   const std::function<bool(std::string_view target)>& ours) {
    DIR* d = ::opendir(dir.c_str());
    // A missing or unreadable folder is passed over silently.
    if (!d) return;
    // Names are collected first and deleted only after closedir, so unlinking does not disturb the
    // readdir walk.
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        // The shortest possible temporary name is "." + a one-character target + "." + six
        // characters, which is 9 characters.
        if (name.size() < 3 + kTempSuffix || name.front() != '.') continue;
        // The candidate target lies between the leading dot and the last seven characters, e.g.
        // "a.json" in ".a.json.Ab3x9Z"; is_atomic_write_temp then checks the rest of the shape.
        const auto target = name.substr(1, name.size() - 2 - kTempSuffix);
        if (is_atomic_write_temp(name, target) && ours(target)) found.emplace_back(name);
    }
    ::closedir(d);
    for (const auto& name : found) remove_own_file(dir / name);
}

// Follows links, unlike the lstat in remove_own_file.
std::expected<FileIdentity, OsError> file_identity(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(OsError::last());
    return identity_of(st);
}

namespace {

// The rest of the open file fd as bytes, room sized to the file as it is now plus one byte, so
// a file that did not grow is read in place and its end seen without growing the buffer; one
// that grows meanwhile is read on, up to max_bytes (one byte more fails with EFBIG). Closes fd.
std::expected<std::string, OsError> read_open_file(int fd, const struct stat* st, std::size_t max_bytes) {
    std::size_t room = 65536;
    if (st && S_ISREG(st->st_mode) && st->st_size > 0) room = static_cast<std::size_t>(st->st_size) + 1;
    // The cap of max_bytes + 1 lets one extra byte show that a file is too long: with max 100 and
    // a 500-byte file the room is 101, and filling it fails with EFBIG at the next turn.
    room = std::min(room, max_bytes + 1);
    std::string out(room, '\0');
    std::size_t have = 0;
    for (;;) {
        // The buffer is full: beyond max_bytes the read fails, otherwise the buffer grows by 64
        // KiB but never past max_bytes + 1.
        if (have == out.size()) {
            if (have > max_bytes) {
                ::close(fd);
                return std::unexpected(OsError{EFBIG});
            }
            out.resize(std::min(out.size() + 65536, max_bytes + 1));
        }
        ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            OsError err = OsError::last();
            ::close(fd);
            return std::unexpected(err);
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (have > max_bytes) return std::unexpected(OsError{EFBIG});
    out.resize(have);
    return out;
}

}  // namespace

std::expected<std::string, OsError> read_file_bytes(const std::filesystem::path& path, FileIdentity* identity) {
    int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(OsError::last());
    struct stat st{};
    // A failed fstat is fatal only when an identity was asked for; otherwise the read starts with
    // the 64 KiB default room.
    const bool stated = ::fstat(fd, &st) == 0;
    if (identity) {
        if (!stated) {
            OsError err = OsError::last();
            ::close(fd);
            return std::unexpected(err);
        }
        *identity = identity_of(st);
    }
    // The limit is SIZE_MAX - 1 so that max_bytes + 1 in read_open_file cannot wrap to zero.
    return read_open_file(fd, stated ? &st : nullptr, SIZE_MAX - 1);
}

std::expected<std::string, OsError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                      FileIdentity* identity, bool own_only) {
    // Looked at before it is opened, so that no device is opened at all; the open cannot block
    // (a FIFO put there since), and what was opened is looked at again.
    auto check = [&](const struct stat& st) -> std::optional<OsError> {
        if (S_ISDIR(st.st_mode)) return OsError{EISDIR};
        if (!S_ISREG(st.st_mode)) return OsError{ENXIO};
        // The owner is compared with the effective user id.
        if (own_only && st.st_uid != ::geteuid()) return OsError{EACCES};
        // A file larger than max_bytes is refused before any read; read_open_file catches growth
        // that happens afterwards.
        if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return OsError{EFBIG};
        return std::nullopt;
    };
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(OsError::last());
    if (auto refused = check(st)) return std::unexpected(*refused);
    // O_NOCTTY also keeps a terminal that was put there from becoming the controlling terminal.
    int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(OsError::last());
    std::optional<OsError> refused;
    if (::fstat(fd, &st) != 0) refused = OsError::last();
    else refused = check(st);
    if (refused) {
        ::close(fd);
        return std::unexpected(*refused);
    }
    // Taken from the descriptor's fstat, so the identity belongs to the file that is actually
    // read.
    if (identity) *identity = identity_of(st);
    return read_open_file(fd, &st, max_bytes);
}

std::string read_failure_reason(const OsError& error, std::size_t max_bytes) {
    switch (error.code) {
        case EISDIR: return "是文件夹";
        case ENXIO: return "不是普通文件";
        case EFBIG: {
            // max_bytes is shown in MiB when it is a whole number of MiB, otherwise in KiB when it
            // is a whole number of KiB, otherwise in bytes: 8388608 gives "8 MiB", 2048 gives "2
            // KiB", 1000 gives "1000 字节", and 0 gives "0 MiB".
            std::string size = max_bytes % (1u << 20) == 0 ? std::to_string(max_bytes >> 20) + " MiB"
                               : max_bytes % (1u << 10) == 0 ? std::to_string(max_bytes >> 10) + " KiB"
                                                             : std::to_string(max_bytes) + " 字节";
            return "超过 " + size + " 的上限";
        }
        default: return "无法读取";
    }
}

std::string stored_file_fault(std::string_view kind, const std::filesystem::path& file, std::string_view reason,
                              std::string_view detail) {
    // The path comes from the file system: shown as any outside text is.
    std::string out(kind);
    out += ' ';
    // The path is cut to at most 1024 characters before it is shown.
    out += printable_text(file.string(), 1024);
    out += ' ';
    out += reason;
    out += "：";
    out += detail;
    return out;
}

}  // namespace tw::base
