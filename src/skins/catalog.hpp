// The skin catalogue: every installed skin by pack id ("skin-" + UUID), loaded from the
// skins folder at start and afterwards written only by the sync pass. It keeps what the tray,
// the cards and the pack choice need (version, name, file); a skin's bundle stays in its file
// until a page asks for it.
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

  friend bool operator==(const SkinInfo&, const SkinInfo&) = default;
};

// Held only for one lookup, copy or insertion; never across a request, a file read or write,
// an event or a refresh, and never together with another lock.
struct SkinCatalog {
  std::mutex mu;
  std::map<std::string, SkinInfo> entries;  // ordered by key bytes
};

inline constexpr char kPackPrefix[] = "skin-";

// The most skins the catalogue holds: far above what a user collects, low enough that the
// catalogue, the tray menu and the settings page stay small. The sync downloads no new skin
// beyond it, and the start-time load reads no skin file beyond it.
inline constexpr std::size_t kMaxSkins = 1'000;

// The skins folder in the configuration directory.
std::filesystem::path skins_dir(shell::App& app);

// Reads and validates the "*.json" files of dir (creating dir when missing) into a map, in
// ascending name order until the map holds kMaxSkins entries; the files after that are not
// read, and their number goes to *skipped. The first failure (folder, listing, read, parse
// with its position, validation) is returned as it stands.
std::expected<std::map<std::string, SkinInfo>, std::string> load_skins_folder(const std::filesystem::path& dir,
                                                                              std::size_t* skipped = nullptr);

// Loads the skins folder and registers the result as the app's SkinCatalog; skipped files
// make one [warn] log line.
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

// What the catalogue keeps of entry, stored in file.
SkinInfo skin_info(const Entry& entry, std::filesystem::path file);

// One installed skin read from its file and checked again (the file is outside the program's
// hands between reads); nothing when the catalogue has no such skin or its file no longer
// holds a valid one.
std::optional<Entry> find_skin(SkinCatalog& catalog, const std::string& pack_id);

}  // namespace tw::skins
