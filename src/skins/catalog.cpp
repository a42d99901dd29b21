#include "skins/catalog.hpp"

#include <algorithm>
#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/atomic_write.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "lib/log.hpp"
#include "shell/app.hpp"
#include "skins/files.hpp"
#include "skins/validate.hpp"

namespace tw::skins {

namespace {

// The text after the last full stop; a name whose only full stop is its first character
// has none.
bool has_json_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "json") == 0;
}

}  // namespace

std::filesystem::path skins_dir(shell::App& app) { return core::app_config_dir(app) / "skins"; }

namespace {

// Threads that read and check skin files at start (the calling one included).
constexpr std::size_t kLoadThreads = 4;

// What is wrong with a skin file, in the user's words, and the underlying text as it stands.
struct SkinFileFault {
  std::string reason;
  std::string detail;
};

// The field a reader's message names, as "missing field `version`" names it; the names are
// the record's own, never the file's.
std::string parse_fault_reason(const base::JsonError& error) {
  const std::string_view message = error.message;
  for (const auto& [prefix, words] : {std::pair<std::string_view, std::string_view>{"missing field `", "缺少字段 {}"},
                                      {"duplicate field `", "字段 {} 重复"}}) {
    if (message.starts_with(prefix) && message.ends_with('`') && message.size() > prefix.size())
      return base::format_message(words, message.substr(prefix.size(), message.size() - prefix.size() - 1));
  }
  return "内容格式错误";
}

// A skin file read and validated whole; identity: the file's when it was opened.
std::expected<Entry, SkinFileFault> read_skin_file(const std::filesystem::path& file,
                                                   base::FileIdentity* identity = nullptr) {
  auto bytes = base::read_regular_file(file, kMaxSkinFileBytes, identity);
  if (!bytes) return std::unexpected(SkinFileFault{base::read_failure_reason(bytes.error(), kMaxSkinFileBytes),
                                                   bytes.error().text()});
  if (!base::is_valid_utf8(*bytes))
    return std::unexpected(SkinFileFault{"不是 UTF-8 文本", std::string(base::invalid_utf8_text)});
  auto entry = read_skin_entry(*bytes);
  if (!entry) return std::unexpected(SkinFileFault{parse_fault_reason(entry.error()), entry.error().to_string()});
  if (auto valid = validate_skin(*entry); !valid) return std::unexpected(SkinFileFault{"未通过检查", valid.error()});
  return std::move(*entry);
}

std::string bundle_name(const nlohmann::json& bundle) {
  if (!bundle.is_object()) return {};
  auto skin = bundle.find("skin");
  if (skin == bundle.end() || !skin->is_object()) return {};
  auto n = skin->find("name");
  if (n == skin->end() || !n->is_string()) return {};
  return shown_skin_text(n->get_ref<const std::string&>());
}

}  // namespace

void give_back_freed_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

SkinInfo skin_info(const Entry& entry, std::filesystem::path file, base::FileIdentity identity) {
  return {entry.version, bundle_name(entry.bundle), std::move(file), identity};
}

namespace {

const char kChecksName[] = "skin-checks.json";
constexpr int kChecksFormat = 1;
// Far above what kMaxSkins checks take; a larger file is no file of ours.
constexpr std::size_t kMaxChecksBytes = 8u << 20;

// The check of file unless the file changed since.
std::optional<SkinInfo> unchanged_check(const SkinChecks* checks, const std::filesystem::path& file) {
  if (!checks) return std::nullopt;
  auto it = checks->find(file);
  if (it == checks->end()) return std::nullopt;
  auto now = base::file_identity(file);
  if (!now || *now != it->second.identity) return std::nullopt;
  return it->second;
}

template <typename T>
bool take(const nlohmann::json& object, const char* name, T& out) {
  auto it = object.find(name);
  if (it == object.end()) return false;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_unsigned_v<T>) {
    if (!it->is_number_unsigned()) return false;
  } else {
    if (!it->is_number_integer()) return false;
  }
  out = it->get<T>();
  return true;
}

std::optional<SkinInfo> read_check(const nlohmann::json& record, const std::filesystem::path& folder) {
  if (!record.is_object()) return std::nullopt;
  SkinInfo info;
  std::string file;
  base::FileIdentity& id = info.identity;
  Version& v = info.version;
  if (!take(record, "file", file) || !take(record, "size", id.size) || !take(record, "mtime_ns", id.mtime_ns) ||
      !take(record, "ctime_ns", id.ctime_ns) || !take(record, "inode", id.inode) ||
      !take(record, "device", id.device) || !take(record, "id", v.id) || !take(record, "revision", v.revision) ||
      !take(record, "digest", v.digest) || !take(record, "received", v.received) || !take(record, "name", info.name))
    return std::nullopt;
  // What a full check lets through and nothing else: a file of the folder, a valid id, a
  // name as shown.
  if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") return std::nullopt;
  if (!base::parse_uuid(v.id)) return std::nullopt;
  if (base::printable_text(info.name, kMaxSkinTextChars + 1) != info.name) return std::nullopt;
  info.file = folder / file;
  return info;
}

nlohmann::json check_record(const SkinInfo& info) {
  const base::FileIdentity& id = info.identity;
  return {{"file", info.file.filename().string()},
          {"size", id.size},
          {"mtime_ns", id.mtime_ns},
          {"ctime_ns", id.ctime_ns},
          {"inode", id.inode},
          {"device", id.device},
          {"id", info.version.id},
          {"revision", info.version.revision},
          {"digest", info.version.digest},
          {"received", info.version.received},
          {"name", info.name}};
}

// Whether checks hold exactly the entries' files as the entries describe them.
bool checks_match(const SkinChecks& checks, const std::map<std::string, SkinInfo>& entries) {
  if (checks.size() != entries.size()) return false;
  return std::ranges::all_of(entries, [&checks](const auto& item) {
    auto it = checks.find(item.second.file);
    return it != checks.end() && it->second == item.second;
  });
}

}  // namespace

std::optional<std::filesystem::path> skin_checks_file(shell::App& app) {
  const platform::Folders* folders = app.platform().folders;
  if (!folders) return std::nullopt;
  auto base = folders->cache_base();
  if (!base || base->empty()) return std::nullopt;
  return *base / "Tumblewisp" / kChecksName;
}

SkinChecks read_skin_checks(const std::filesystem::path& file, const std::filesystem::path& folder) {
  // Checks in a file another user could have written would let any file through unread.
  base::FileIdentity written;
  auto bytes = base::read_regular_file(file, kMaxChecksBytes, &written, true);
  if (!bytes) return {};
  return parse_skin_checks(*bytes, folder, written.mtime_ns);
}

SkinChecks parse_skin_checks(std::string_view text, const std::filesystem::path& folder, std::int64_t written_ns) {
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  std::string at;
  int format = 0, version = 0;
  if (!doc.is_object() || !take(doc, "format", format) || format != kChecksFormat ||
      !take(doc, "checks", version) || version != kSkinChecksVersion || !take(doc, "folder", at) ||
      at != folder.string())
    return {};
  auto skins = doc.find("skins");
  if (skins == doc.end() || !skins->is_array()) return {};
  SkinChecks checks;
  for (const auto& record : *skins) {
    auto info = read_check(record, folder);
    if (!info) return {};
    // A change within the clock tick of the write would leave the file's times as recorded.
    if (info->identity.mtime_ns >= written_ns || info->identity.ctime_ns >= written_ns) continue;
    auto path = info->file;
    checks.insert_or_assign(std::move(path), std::move(*info));
  }
  return checks;
}

std::expected<void, std::string> save_skin_checks(SkinCatalog& catalog) {
  if (catalog.checks_file.empty()) return {};
  std::lock_guard writing(catalog.checks_mu);
  nlohmann::json skins = nlohmann::json::array();
  {
    std::lock_guard lock(catalog.mu);
    for (const auto& [key, info] : catalog.entries) skins.push_back(check_record(info));
  }
  const nlohmann::json doc = {{"format", kChecksFormat},
                              {"checks", kSkinChecksVersion},
                              {"folder", catalog.folder.string()},
                              {"skins", std::move(skins)}};
  return save_json_atomic(catalog.checks_file, doc);
}

std::expected<std::map<std::string, SkinInfo>, std::string> load_skins_folder(const std::filesystem::path& dir,
                                                                              FolderLoadStats* stats,
                                                                              const SkinChecks* checks) {
  if (auto made = base::create_dir_all(dir); !made) return std::unexpected(made.error().text());
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(base::os_error_text(ec));
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(base::os_error_text(ec));
    if (has_json_extension(it->path().filename().string())) files.push_back(it->path());
  }
  if (ec) return std::unexpected(base::os_error_text(ec));
  // A fixed order, so that which files a full folder leaves out does not change between starts.
  std::ranges::sort(files);

  std::map<std::string, SkinInfo> entries;
  std::size_t read = 0;
  std::atomic<std::size_t> checked{0};
  while (read < files.size() && entries.size() < kMaxSkins) {
    // The files the one-at-a-time order would read in any case (each adds at most one entry),
    // checked on a few threads; the results are taken in name order, so the first failure and
    // the files left out are the same.
    const std::size_t batch = std::min(files.size() - read, kMaxSkins - entries.size());
    std::vector<std::optional<std::expected<SkinInfo, std::string>>> results(batch);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_failure{batch};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < batch;) {
        if (i > first_failure.load()) continue;  // a file before it already ends the load
        const auto& file = files[read + i];
        if (auto known = unchanged_check(checks, file)) {
          results[i] = std::move(*known);
          continue;
        }
        ++checked;
        base::FileIdentity identity;
        auto entry = read_skin_file(file, &identity);
        if (entry) {
          results[i] = skin_info(*entry, file, identity);
        } else {
          // It stops the start: the text names the file the user has to repair or remove.
          results[i] = std::unexpected(
              base::stored_file_fault("皮肤文件", file, entry.error().reason, entry.error().detail));
          for (std::size_t seen = first_failure.load(); i < seen && !first_failure.compare_exchange_weak(seen, i);) {
          }
        }
      }
    };
    const std::size_t helpers = std::min<std::size_t>(batch, kLoadThreads) - 1;
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
    threads.clear();  // joins
    for (std::size_t i = 0; i < batch; ++i, ++read) {
      auto& info = *results[i];
      if (!info) return std::unexpected(std::move(info.error()));
      std::string key = kPackPrefix + info->version.id;
      entries.insert_or_assign(std::move(key), std::move(*info));
    }
  }
  if (stats) *stats = {files.size() - read, checked.load()};
  return entries;
}

std::expected<FolderLoadStats, std::string> load_catalog(SkinCatalog& catalog) {
  SkinChecks checks;
  if (!catalog.checks_file.empty()) {
    // Only one instance gets here, so no save of another run can be under way.
    base::remove_atomic_write_leftovers(catalog.checks_file.parent_path(),
                                        [](std::string_view t) { return t == kChecksName; });
    checks = read_skin_checks(catalog.checks_file, catalog.folder);
  }
  FolderLoadStats stats;
  auto entries = load_skins_folder(catalog.folder, &stats, &checks);
  if (!entries) return std::unexpected(entries.error());
  const bool checks_current = checks_match(checks, *entries);
  checks = {};
  {
    std::lock_guard lock(catalog.mu);
    catalog.entries = std::move(*entries);
  }
  // Only a cache: a start that cannot write it checks the files again next time.
  if (!checks_current) (void)save_skin_checks(catalog);
  return stats;
}

std::expected<void, std::string> load_skin_catalog(shell::App& app) {
  auto catalog = std::make_unique<SkinCatalog>();
  catalog->folder = skins_dir(app);
  catalog->checks_file = skin_checks_file(app).value_or(std::filesystem::path());
  auto stats = load_catalog(*catalog);
  if (!stats) return std::unexpected(stats.error());
  if (stats->skipped > 0) {
    core::append_log("[warn] 已存皮肤超过 " + std::to_string(kMaxSkins) + " 个上限，其余 " +
                     std::to_string(stats->skipped) + " 个皮肤文件未载入");
  }
  app.manage(std::move(catalog));
  give_back_freed_memory();  // the files were read one at a time; nothing of them is kept
  return {};
}

std::vector<std::pair<std::string, std::string>> list_skins(SkinCatalog& catalog) {
  std::lock_guard lock(catalog.mu);
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(catalog.entries.size());
  for (const auto& [key, info] : catalog.entries) out.emplace_back(key, info.name);
  return out;
}

std::string shown_skin_text(std::string_view text) { return base::printable_text(text, kMaxSkinTextChars); }

std::vector<std::pair<std::string, std::string>> skin_catalog(shell::App& app) {
  return list_skins(app.state<SkinCatalog>());
}

std::optional<Entry> find_skin(SkinCatalog& catalog, const std::string& pack_id) {
  SkinInfo info;
  {
    std::lock_guard lock(catalog.mu);
    auto it = catalog.entries.find(pack_id);
    if (it == catalog.entries.end()) return std::nullopt;
    info = it->second;
  }
  // A file replaced by a newer revision since the lookup is as good: the sync writes the file
  // before the catalogue.
  auto entry = read_skin_file(info.file);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

}  // namespace tw::skins
