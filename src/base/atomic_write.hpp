#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/os_error.hpp"
#include "base/utf8.hpp"

namespace tw::base {

// Failure texts of one atomic save. Each "{}" is replaced by the OS error text
// (see os_error_text); no_parent is used as it stands.
struct AtomicWriteMessages {
    std::string no_parent;    // the target names no file inside a folder
    std::string create_dir;   // creating the folder or a missing ancestor
    std::string create_temp;  // creating the temporary sibling
    std::string write;        // writing the bytes
    std::string commit;       // flushing to disk or renaming over the target
};

// The texts every save of the program's JSON files uses (settings, skins, device, agent).
const AtomicWriteMessages& settings_save_messages();

// Replaces "{}" (first occurrence) in format with detail.
std::string format_message(std::string_view format, std::string_view detail);

// What tells one version of a file from another without reading it: a write changes the
// change time (ctime, which no caller can set back), a replacement the inode.
struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Writes bytes to target so that target always holds its old or its complete new content:
// creates the parent folder with every missing ancestor, writes a temporary sibling named
// "." + file name + "." + six random letters or digits (created exclusively; a taken name is
// drawn again), fsyncs it and renames it over target. On any failure the temporary file is
// removed. owner_only creates the file with mode 0600. identity: the identity of the file
// written (see commit_temp_sibling).
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   const AtomicWriteMessages& msgs, bool owner_only = false,
                                                   FileIdentity* identity = nullptr);

// Whether name is one that write_file_atomic gives a temporary sibling of the file target.
bool is_atomic_write_temp(std::string_view name, std::string_view target);

// Deletes path when it is a regular file of this user (never through a link); anything else
// stays.
void remove_own_file(const std::filesystem::path& path);

// Deletes the temporary siblings a killed save left in dir, for every target name that ours
// accepts: regular files of this user named exactly as write_file_atomic names them.
void remove_atomic_write_leftovers(const std::filesystem::path& dir,
                                   const std::function<bool(std::string_view target)>& ours);

// The two halves of write_file_atomic, for callers that produce the bytes as they go: an
// empty temporary sibling of target (named as above, in an existing folder) open for reading
// and writing, and its commit: fsync, close, rename over target, fsync the folder. The commit
// closes fd and removes the temporary file on failure.
struct TempSibling {
    std::filesystem::path path;
    int fd = -1;
};
std::expected<TempSibling, OsError> create_temp_sibling(const std::filesystem::path& target, unsigned mode);
std::expected<void, OsError> write_all(int fd, std::string_view bytes);
std::expected<void, OsError> commit_temp_sibling(const TempSibling& temp, const std::filesystem::path& target,
                                                 FileIdentity* identity = nullptr);

// Creates dir and every missing ancestor; an existing folder is fine.
std::expected<void, OsError> create_dir_all(const std::filesystem::path& dir);

// The identity of the file at path (links followed).
std::expected<FileIdentity, OsError> file_identity(const std::filesystem::path& path);

// Whole file as bytes. OsError::is_not_found() tells a missing file (or missing folder on
// its path) from every other failure; a folder at path fails with EISDIR. identity: the
// opened file's identity, taken before the first read, so a write during the read shows as a
// later change.
std::expected<std::string, OsError> read_file_bytes(const std::filesystem::path& path,
                                                    FileIdentity* identity = nullptr);

// As read_file_bytes, for files another program may have put in place of the expected one:
// only a regular file is opened (a folder fails with EISDIR, anything else with ENXIO), without
// blocking, and read to at most max_bytes (a longer one, or one that grows past it while it is
// read, fails with EFBIG). own_only: a file of another user fails with EACCES.
std::expected<std::string, OsError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                      FileIdentity* identity = nullptr, bool own_only = false);

// What a failed read_regular_file tells of the file, in the interface's words: "是文件夹",
// "不是普通文件", "超过 8 MiB 的上限" (max_bytes) or "无法读取".
std::string read_failure_reason(const OsError& error, std::size_t max_bytes);

// A fault of one stored file as the user is told it: what the file is, its path, what is wrong
// with it, then the underlying text as it stands, e.g.
// "皮肤文件 /home/u/…/a.json 不是普通文件：No such device or address (os error 6)".
std::string stored_file_fault(std::string_view kind, const std::filesystem::path& file, std::string_view reason,
                              std::string_view detail);

}  // namespace tw::base
