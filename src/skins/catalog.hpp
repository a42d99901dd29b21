// The skin catalogue: every installed skin by pack id ("skin-" + UUID), loaded from the
// skins folder at start and afterwards written only by the sync pass. It keeps what the tray,
// the cards and the pack choice need (version, name, file); a skin's bundle stays in its file
// until a page asks for it. What a full check of each file found is kept in a cache file
// between starts, so that a start reads only the skin files that changed.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/atomic_write.hpp"
#include "skins/version.hpp"

namespace tw::shell {
class App;
}

namespace tw::skins {

// What the catalogue keeps of one installed skin.
struct SkinInfo {
  Version version;
  std::string name;             // as shown_skin_text shows it; empty when not a string
  std::filesystem::path file;   // the skin file it was read from or stored to
  base::FileIdentity identity;  // of the file when it was checked in full

  friend bool operator==(const SkinInfo&, const SkinInfo&) = default;
};

struct SkinCatalog {
  // Held only for one lookup, copy or insertion; never across a request, a file read or write,
  // an event or a refresh, and never together with another lock but checks_mu.
  std::mutex mu;
  std::map<std::string, SkinInfo> entries;  // ordered by key bytes

  // Where the entries' checks are kept between starts (empty: nowhere) and the skins folder
  // they belong to. checks_mu lets one writer at a time copy the entries and write them; it is
  // taken before mu, never inside it.
  std::filesystem::path checks_file;
  std::filesystem::path folder;
  std::mutex checks_mu;
};

inline constexpr char kPackPrefix[] = "skin-";

// The most skins the catalogue holds: far above what a user collects, low enough that the
// catalogue, the tray menu and the settings page stay small. The sync downloads no new skin
// beyond it, and the start-time load reads no skin file beyond it.
inline constexpr std::size_t kMaxSkins = 1'000;

// The largest skin file read or stored: far above what a check lets through (its images alone
// are at most 1.44 MB of text); a larger file is refused unread.
inline constexpr std::size_t kMaxSkinFileBytes = 8u << 20;

// The skins folder in the configuration directory.
std::filesystem::path skins_dir(shell::App& app);

// Earlier full checks of skin files by file path: a file whose identity still matches is
// taken from its check without being read.
using SkinChecks = std::map<std::filesystem::path, SkinInfo>;

struct FolderLoadStats {
  std::size_t skipped = 0;  // files after the cap, not read
  std::size_t checked = 0;  // files read and checked in full
};

// Reads and validates the "*.json" files of dir (creating dir when missing) into a map, in
// ascending name order until the map holds kMaxSkins entries; the files after that are not
// read. A file with a matching entry in checks is taken from it unread. The first failure is
// returned: a folder's or listing's as it stands; a file's (read, parse with its position,
// validation) after the file's path and what is wrong with it (stored_file_fault).
std::expected<std::map<std::string, SkinInfo>, std::string> load_skins_folder(const std::filesystem::path& dir,
                                                                              FolderLoadStats* stats = nullptr,
                                                                              const SkinChecks* checks = nullptr);

// The checks file in the user's cache folder; none when the platform names no cache folder.
std::optional<std::filesystem::path> skin_checks_file(shell::App& app);

// The checks kept in file, when they were written for the skins folder named folder under this
// kSkinChecksVersion. Anything amiss with the file (missing, unreadable, no regular file of the
// user's own, damaged, another format, version or folder) means no checks; a check of a file
// changed at or after the time the checks were written (a change within the file system's
// clock tick would keep its times) is left out.
SkinChecks read_skin_checks(const std::filesystem::path& file, const std::filesystem::path& folder);
// The same for the text of a checks file last modified at written_ns.
SkinChecks parse_skin_checks(std::string_view text, const std::filesystem::path& folder, std::int64_t written_ns);

// Writes the catalogue's entries as its checks file (nothing without one): a copy taken under
// mu, written without it; one writer at a time, so the last write holds the newest entries.
std::expected<void, std::string> save_skin_checks(SkinCatalog& catalog);

// Loads catalog.folder into catalog, trusting the checks in catalog.checks_file, and writes
// them again when they no longer match the catalogue (a file checked anew, changed, removed).
std::expected<FolderLoadStats, std::string> load_catalog(SkinCatalog& catalog);

// load_catalog for the app's skins folder and checks file, registered as the app's
// SkinCatalog; skipped files make one [warn] log line.
std::expected<void, std::string> load_skin_catalog(shell::App& app);

// A skin's name or author as the tray, the cards and the work card show it: printable, at most
// the 64 characters the schema allows a name.
inline constexpr std::size_t kMaxSkinTextChars = 64;
std::string shown_skin_text(std::string_view text);

// (pack id, name) per installed skin, in pack-id order; the name is the document's "name"
// when it is a string (as shown_skin_text shows it), else empty.
std::vector<std::pair<std::string, std::string>> list_skins(SkinCatalog& catalog);
std::vector<std::pair<std::string, std::string>> skin_catalog(shell::App& app);

// Hands the memory freed after reading or storing many skins back to the system (the C
// library keeps it otherwise).
void give_back_freed_memory();

// What the catalogue keeps of entry, stored in file (with that identity when checked).
SkinInfo skin_info(const Entry& entry, std::filesystem::path file, base::FileIdentity identity = {});

// One installed skin read from its file and checked again (the file is outside the program's
// hands between reads); nothing when the catalogue has no such skin or its file no longer
// holds a valid one.
std::optional<Entry> find_skin(SkinCatalog& catalog, const std::string& pack_id);

}  // namespace tw::skins
