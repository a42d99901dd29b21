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

// A download that fails at the size limit, with the longest head.
constexpr std::int64_t kMostOneRequestWastes = static_cast<std::int64_t>(kMaxSkinBytes + kMaxHeadBytes);

// What one pass may still receive: its own budget, and the allowance kept between passes.
class Spending {
 public:
  explicit Spending(const SyncTarget& target)
      : target_(target), left_(target.byte_budget), allowance_(target.backoff && target.now_ms) {}

  // The most the next request may receive; 0: no more requests this pass. A request waits
  // until the allowance holds the most one can cost, so it is never cut by the allowance (a
  // cut transfer costs what the connection has in flight besides) nor overdrawn by it.
  std::size_t left() const {
    if (!allowance_) return left_;
    std::lock_guard lock(target_.backoff->mu);
    return refill() < kMostOneRequestWastes ? 0 : left_;
  }
  // Everything an answer brought counts against the pass, and at first as waste too.
  void received(std::size_t bytes) {
    left_ -= std::min(left_, bytes);
    charge(static_cast<std::int64_t>(bytes));
  }
  // Bytes that served their end after all (a list that read, a skin stored) are no waste.
  void kept(std::size_t bytes) { charge(-static_cast<std::int64_t>(bytes)); }

 private:
  // The allowance as of now; the caller holds the back-off's lock.
  std::int64_t refill() const {
    SyncBackoff& b = *target_.backoff;
    const std::int64_t now = target_.now_ms();
    if (b.allowance_at && now > *b.allowance_at) {
      const std::int64_t elapsed = std::min(now - *b.allowance_at, kWasteRefillMs);
      b.allowance = std::min(kWasteAllowanceBytes, b.allowance + elapsed * kWasteAllowanceBytes / kWasteRefillMs);
    }
    if (!b.allowance_at || now > *b.allowance_at) b.allowance_at = now;
    return b.allowance;
  }
  void charge(std::int64_t bytes) {
    if (!allowance_) return;
    std::lock_guard lock(target_.backoff->mu);
    target_.backoff->allowance = std::min(kWasteAllowanceBytes, refill() - bytes);
  }

  const SyncTarget& target_;
  std::size_t left_;
  const bool allowance_;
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
  return f.cut_short || (f.revision == v.revision && f.digest == sha256_hex(v.digest));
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
  f.digest = sha256_hex(v.digest);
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
// is ending or what the pass may receive ran out during the download), or its line text.
std::expected<bool, std::string> fetch_and_store(const SyncTarget& target, ServiceClient& client,
                                                 const std::string& credential, const std::string& root,
                                                 const std::string& canonical, const std::string& key,
                                                 const Version& v, Spending& spending, Refresher& refresher) {
  const std::size_t limit = std::min(kMaxSkinBytes, spending.left());
  auto got = client.send(Method::get, root + "/get/" + canonical, credential, std::nullopt, true, limit);
  spending.received(got ? got->received : got.error().received);
  if (!got) {
    if (got.error().kind == RequestFailure::too_large) {
      // Cut by what the pass may receive, not by the skin's size: it waits, unjudged.
      if (limit < kMaxSkinBytes) return false;
      return std::unexpected(std::string(kTooLarge));
    }
    return std::unexpected(got.error().text);
  }
  const std::size_t body_bytes = got->body.size();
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
  spending.kept(body_bytes);
  if (target.announce) target.announce(key);
  refresher.stored();
  return true;
}

// Steps of one listed record; the error is that record's line text.
std::expected<Outcome, std::string> sync_one(const SyncTarget& target, ServiceClient& client,
                                             const std::string& credential, const std::string& root,
                                             const Version& v, Spending& spending, Refresher& refresher,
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
    if (spending.left() == 0) return Outcome::waiting;
    if (target.now_ms && waiting(target, key, v, now)) return Outcome::waiting;
    refresher.due();
    auto stored = fetch_and_store(target, client, credential, root, canonical, key, v, spending, refresher);
    if (!stored) {
      if (target.now_ms) record_failure(target, key, v, now);
      return std::unexpected(stored.error());
    }
    if (!*stored) return Outcome::waiting;
    record_success(target, key);
    outcome = Outcome::stored;
  }

  if (v.received != v.revision) {
    // Sent by a later pass once there is room again.
    if (spending.left() == 0) return outcome == Outcome::stored ? outcome : Outcome::waiting;
    refresher.due();
    auto ack = client.send(Method::post, root + "/received", credential, serialize_version(v), false);
    spending.received(ack ? ack->received : ack.error().received);
    if (!ack) return std::unexpected(ack.error().text);
  }
  return outcome;
}

// A skin that leaves the list and comes back keeps its wait; one gone for good is forgotten an
// hour after its wait ended, and the unlisted ones due soonest go first beyond the most kept.
void forget_failures(SyncBackoff& backoff, std::vector<std::string> listed, std::int64_t now) {
  std::ranges::sort(listed);
  const auto unlisted = [&listed](const std::string& key) { return !std::ranges::binary_search(listed, key); };
  std::lock_guard lock(backoff.mu);
  std::erase_if(backoff.skins, [&](const auto& item) {
    return unlisted(item.first) && now - item.second.retry_at_ms >= kRetryMaxMs;
  });
  if (backoff.skins.size() <= kMaxRememberedFailures) return;
  std::vector<std::pair<std::int64_t, std::string>> gone;
  for (const auto& [key, failed] : backoff.skins) {
    if (unlisted(key)) gone.emplace_back(failed.retry_at_ms, key);
  }
  const std::size_t over = std::min(gone.size(), backoff.skins.size() - kMaxRememberedFailures);
  std::ranges::nth_element(gone, gone.begin() + static_cast<std::ptrdiff_t>(over));
  for (std::size_t i = 0; i < over; ++i) backoff.skins.erase(gone[i].second);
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
  Spending spending(target);
  auto listed = client.send(Method::get, root + "/list", credential, std::nullopt, true, kMaxListBytes);
  spending.received(listed ? listed->received : listed.error().received);
  if (!listed && listed.error().kind == RequestFailure::too_large)
    return std::unexpected(std::string("error decoding response body"));
  if (!listed) return std::unexpected(listed.error().text);
  auto list = read_version_list(listed->body);
  if (!list) return std::unexpected(std::string("error decoding response body"));
  spending.kept(listed->body.size());
  listed->body = {};

  FailureText failures;
  std::size_t refused = 0, stored = 0;
  std::vector<std::string> keys;  // of every listed skin
  Refresher refresher(target);
  for (const Version& v : *list) {
    if (target.stopped && target.stopped()) return {};
    auto done = sync_one(target, client, credential, root, v, spending, refresher, keys);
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
  if (target.backoff && target.now_ms) forget_failures(*target.backoff, std::move(keys), target.now_ms());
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
