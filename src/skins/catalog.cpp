#include "skins/catalog.hpp"

#include <algorithm>
#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/atomic_write.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "lib/log.hpp"
#include "shell/app.hpp"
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

// A skin file read and validated whole.
std::expected<Entry, std::string> read_skin_file(const std::filesystem::path& file) {
  auto bytes = base::read_file_bytes(file);
  if (!bytes) return std::unexpected(bytes.error().text());
  if (!base::is_valid_utf8(*bytes)) return std::unexpected(std::string(base::invalid_utf8_text));
  auto entry = read_skin_entry(*bytes);
  if (!entry) return std::unexpected(entry.error().to_string());
  if (auto valid = validate_skin(*entry); !valid) return std::unexpected(valid.error());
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

SkinInfo skin_info(const Entry& entry, std::filesystem::path file) {
  return {entry.version, bundle_name(entry.bundle), std::move(file)};
}

std::expected<std::map<std::string, SkinInfo>, std::string> load_skins_folder(const std::filesystem::path& dir,
                                                                              std::size_t* skipped) {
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
        auto entry = read_skin_file(files[read + i]);
        if (entry) {
          results[i] = skin_info(*entry, files[read + i]);
        } else {
          results[i] = std::unexpected(std::move(entry.error()));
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
  if (skipped) *skipped = files.size() - read;
  return entries;
}

std::expected<void, std::string> load_skin_catalog(shell::App& app) {
  std::size_t skipped = 0;
  auto entries = load_skins_folder(skins_dir(app), &skipped);
  if (!entries) return std::unexpected(entries.error());
  if (skipped > 0) {
    core::append_log("[warn] 已存皮肤超过 " + std::to_string(kMaxSkins) + " 个上限,其余 " + std::to_string(skipped) +
                     " 个皮肤文件未载入");
  }
  auto catalog = std::make_unique<SkinCatalog>();
  catalog->entries = std::move(*entries);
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
