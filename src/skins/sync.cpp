#include "skins/sync.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/json_reader.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "shell/app.hpp"
#include "skins/files.hpp"
#include "skins/validate.hpp"

namespace tw::skins {

namespace {

const char kTooLarge[] = "作品过大";
const char kDigestMismatch[] = "皮肤版本已变化或内容校验失败";

// Skins stored within a second of each other share one refresh of the tray menu and the pages.
constexpr std::int64_t kRefreshGapMs = 1'000;

// The skin file holds the bundle one level below its top: a deeper download would be stored
// and then refused by the read at the next start.
constexpr std::size_t kMaxBundleDepth = base::default_json_depth - 1;

enum class Outcome { unchanged, stored, refused_full, waiting };
using Failed = SyncBackoff::Failed;

// What one pass has downloaded so far.
struct PassBudget {
  std::size_t left;
  bool spent() const { return left == 0; }
  void take(std::size_t bytes) { left -= std::min(left, bytes); }
};

// True while the skin's last failure still waits. A new revision or digest is let through
// unless one already failed within this wait.
bool waiting(const SyncTarget& target, const std::string& key, const Version& v, std::int64_t now) {
  if (!target.backoff) return false;
  std::lock_guard lock(target.backoff->mu);
  auto it = target.backoff->skins.find(key);
  if (it == target.backoff->skins.end()) return false;
  const Failed& f = it->second;
  if (now >= f.retry_at_ms) return false;
  return f.cut_short || (f.revision == v.revision && f.digest == v.digest);
}

// The wait grows with every failure of the skin, of whichever revision: a service that lists a
// new revision of a broken skin on every pass costs no more than one that lists the same one.
void record_failure(const SyncTarget& target, const std::string& key, const Version& v, std::int64_t now) {
  if (!target.backoff) return;
  std::lock_guard lock(target.backoff->mu);
  auto& f = target.backoff->skins[key];
  // A try within the wait (a new revision let through) leaves the next one no early try.
  const bool early = now < f.retry_at_ms;
  f.revision = v.revision;
  f.digest = v.digest;
  ++f.failures;
  std::int64_t wait = kRetryFirstMs;
  for (unsigned i = 1; i < f.failures && wait < kRetryMaxMs; ++i) wait *= 2;
  f.retry_at_ms = now + std::min(wait, kRetryMaxMs);
  f.cut_short = early;
}

void record_success(const SyncTarget& target, const std::string& key) {
  if (!target.backoff) return;
  std::lock_guard lock(target.backoff->mu);
  target.backoff->skins.erase(key);
}

// Refreshes after stored skins, at most once per gap when the target sets one.
class Refresher {
 public:
  explicit Refresher(const SyncTarget& target) : target_(target) {}

  void stored() {
    pending_ = true;
    due();
  }
  // Refreshes when a stored skin waits and the gap since the last refresh has passed.
  void due() {
    if (!pending_) return;
    if (target_.refresh_gap_ms > 0 && target_.now_ms && refreshed_ &&
        target_.now_ms() - last_ < target_.refresh_gap_ms)
      return;
    flush();
  }
  void flush() {
    if (!pending_) return;
    pending_ = false;
    refreshed_ = true;
    if (target_.now_ms) last_ = target_.now_ms();
    if (target_.refresh_ui) target_.refresh_ui();
  }

 private:
  const SyncTarget& target_;
  bool pending_ = false;
  bool refreshed_ = false;
  std::int64_t last_ = 0;
};

// Downloads, checks and stores one new or changed skin: whether it was stored (not when the run
// is ending or the pass's budget ran out during the download), or its line text.
std::expected<bool, std::string> fetch_and_store(const SyncTarget& target, ServiceClient& client,
                                                 const std::string& credential, const std::string& root,
                                                 const std::string& canonical, const std::string& key,
                                                 const Version& v, PassBudget& budget, Refresher& refresher) {
  auto got = client.send(Method::get, root + "/get/" + canonical, credential, std::nullopt, true,
                         std::min(kMaxSkinBytes, budget.left));
  if (!got) {
    if (got.error().kind == RequestFailure::too_large) {
      // Cut by the budget, not by the skin's size: it waits for the next pass, unjudged.
      const bool over_budget = budget.left < kMaxSkinBytes;
      budget.take(std::min(kMaxSkinBytes, budget.left));
      if (over_budget) return false;
      return std::unexpected(std::string(kTooLarge));
    }
    return std::unexpected(got.error().text);
  }
  budget.take(got->body.size());
  if (sha256_hex(got->body) != v.digest) return std::unexpected(std::string(kDigestMismatch));
  auto bundle = parse_skin_bundle(got->body, kMaxBundleDepth);
  if (!bundle) return std::unexpected(bundle.error().to_string());
  // The body goes before validation decodes the images: one download in memory at a time.
  got->body.clear();
  got->body.shrink_to_fit();
  Entry entry{v, std::move(*bundle)};
  if (auto valid = validate_skin(entry); !valid) return std::unexpected(valid.error());
  if (target.stopped && target.stopped()) return false;
  const auto file = target.skins_dir / (canonical + ".json");
  // The identity of the file written, not of whatever is at its path by now: a file swapped in
  // meanwhile does not match it and is checked in full at the next start.
  base::FileIdentity identity;
  if (auto saved = save_skin_bundle(file, entry, &identity); !saved) return std::unexpected(saved.error());
  SkinInfo info = skin_info(entry, file, identity);
  entry = {};  // the bundle lives in its file from now on
  {
    std::lock_guard lock(target.catalog->mu);
    target.catalog->entries.insert_or_assign(key, std::move(info));
  }
  if (target.announce) target.announce(key);
  refresher.stored();
  return true;
}

// Steps of one listed record; the error is that record's line text.
std::expected<Outcome, std::string> sync_one(const SyncTarget& target, ServiceClient& client,
                                             const std::string& credential, const std::string& root,
                                             const Version& v, PassBudget& budget, Refresher& refresher,
                                             std::vector<std::string>& keys) {
  auto uuid = base::parse_uuid(v.id);
  if (!uuid) return std::unexpected(uuid.error());
  const std::string canonical = base::format_uuid(*uuid);
  const std::string key = kPackPrefix + canonical;
  keys.push_back(key);

  bool installed = false, unchanged = false;
  std::size_t count = 0;
  {
    std::lock_guard lock(target.catalog->mu);
    auto it = target.catalog->entries.find(key);
    installed = it != target.catalog->entries.end();
    unchanged = installed && it->second.version.revision == v.revision && it->second.version.digest == v.digest;
    count = target.catalog->entries.size();
  }
  // A full catalogue still takes new revisions of the skins it holds.
  if (!installed && count >= kMaxSkins) return Outcome::refused_full;

  Outcome outcome = Outcome::unchanged;
  if (!unchanged) {
    const std::int64_t now = target.now_ms ? target.now_ms() : 0;
    if (budget.spent()) return Outcome::waiting;
    if (target.now_ms && waiting(target, key, v, now)) return Outcome::waiting;
    refresher.due();
    auto stored = fetch_and_store(target, client, credential, root, canonical, key, v, budget, refresher);
    if (!stored) {
      if (target.now_ms) record_failure(target, key, v, now);
      return std::unexpected(stored.error());
    }
    if (!*stored) return Outcome::waiting;
    record_success(target, key);
    outcome = Outcome::stored;
  }

  if (v.received != v.revision) {
    refresher.due();
    auto ack = client.send(Method::post, root + "/received", credential, serialize_version(v), false);
    if (!ack) return std::unexpected(ack.error().text);
  }
  return outcome;
}

// The pass's failure lines joined by line feeds, each printable and bounded, the whole bounded.
class FailureText {
 public:
  void add(const std::string& id, const std::string& message) {
    if (left_out_ > 0) {
      ++left_out_;
      return;
    }
    std::string line = shown_failure_text(id + " " + message, kMaxFailureLineChars);
    if (text_.size() + line.size() + 1 > kMaxFailureTextBytes) {
      ++left_out_;
      return;
    }
    append(line);
  }
  void append(const std::string& line) { text_ += (text_.empty() ? "" : "\n") + line; }
  // The text, ending in "…" when lines were left out; the cap line always closes it.
  std::string finish(std::size_t refused) {
    if (left_out_ > 0) append("\u2026");
    if (refused > 0) append(skin_cap_text(refused));
    return std::move(text_);
  }
  bool empty() const { return text_.empty() && left_out_ == 0; }

 private:
  std::string text_;
  std::size_t left_out_ = 0;
};

}  // namespace

std::string skin_cap_text(std::size_t refused) {
  return "皮肤数量已达上限（" + std::to_string(kMaxSkins) + " 个），另有 " + std::to_string(refused) + " 个未同步";
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::expected<void, std::string> sync_skins(const SyncTarget& target, ServiceClient& client,
                                            const std::string& credential) {
  const std::string root = client.origin() + "/skins/v1";
  auto listed = client.send(Method::get, root + "/list", credential);
  if (!listed) return std::unexpected(listed.error().text);
  auto list = read_version_list(listed->body);
  if (!list) return std::unexpected(std::string("error decoding response body"));

  FailureText failures;
  std::size_t refused = 0, stored = 0;
  std::vector<std::string> keys;  // of every listed skin
  PassBudget budget{target.byte_budget};
  Refresher refresher(target);
  for (const Version& v : *list) {
    if (target.stopped && target.stopped()) return {};
    auto done = sync_one(target, client, credential, root, v, budget, refresher, keys);
    if (!done) failures.add(v.id, done.error());
    else if (*done == Outcome::refused_full) ++refused;
    else if (*done == Outcome::stored) ++stored;
  }
  refresher.flush();
  if (stored > 0) {
    // Only a cache: the files it misses are checked again at the next start.
    (void)save_skin_checks(*target.catalog);
    give_back_freed_memory();
  }
  // Skins the service no longer lists wait for nothing.
  if (target.backoff) {
    std::ranges::sort(keys);
    std::lock_guard lock(target.backoff->mu);
    std::erase_if(target.backoff->skins,
                  [&keys](const auto& item) { return !std::ranges::binary_search(keys, item.first); });
  }
  if (failures.empty() && refused == 0) return {};
  return std::unexpected(failures.finish(refused));
}

void reset_sync_backoff(SyncBackoff& backoff) {
  std::lock_guard lock(backoff.mu);
  backoff.skins.clear();
}

void reset_sync_backoff(shell::App& app) { reset_sync_backoff(app.store().emplace<SyncBackoff>()); }

std::expected<void, std::string> emit_skin_updated(shell::App& app, const std::string& pack_id) {
  return app.emit_all("qlo:skin_updated", nlohmann::json(pack_id));
}

std::expected<void, std::string> sync_skins(shell::App& app, ServiceClient& client, const std::string& credential,
                                            const std::function<void()>& refresh_ui) {
  SyncTarget target{skins_dir(app), &app.state<SkinCatalog>(),
                    [&app](const std::string& key) { (void)emit_skin_updated(app, key); }, refresh_ui,
                    [&app] { return app.halted(); }, kRefreshGapMs,
                    [&app] { return app.platform().clock->steady_ms(); }, &app.store().emplace<SyncBackoff>()};
  return sync_skins(target, client, credential);
}

}  // namespace tw::skins
