#include "skins/sync.hpp"

#include <openssl/evp.h>

#include <optional>
#include <vector>

#include "base/json_reader.hpp"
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

enum class Outcome { unchanged, stored, refused_full };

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

// Steps of one listed record; the error is that record's line text.
std::expected<Outcome, std::string> sync_one(const SyncTarget& target, ServiceClient& client,
                                             const std::string& credential, const std::string& root,
                                             const Version& v, Refresher& refresher) {
  auto uuid = base::parse_uuid(v.id);
  if (!uuid) return std::unexpected(uuid.error());
  const std::string canonical = base::format_uuid(*uuid);
  const std::string key = kPackPrefix + canonical;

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
    refresher.due();
    auto got = client.send(Method::get, root + "/get/" + canonical, credential, std::nullopt, true, kMaxSkinBytes);
    if (!got) {
      if (got.error().kind == RequestFailure::too_large) return std::unexpected(std::string(kTooLarge));
      return std::unexpected(got.error().text);
    }
    if (sha256_hex(got->body) != v.digest) return std::unexpected(std::string(kDigestMismatch));
    auto bundle = parse_skin_bundle(got->body, kMaxBundleDepth);
    if (!bundle) return std::unexpected(bundle.error().to_string());
    // The body goes before validation decodes the images: one download in memory at a time.
    got->body.clear();
    got->body.shrink_to_fit();
    Entry entry{v, std::move(*bundle)};
    if (auto valid = validate_skin(entry); !valid) return std::unexpected(valid.error());
    if (target.stopped && target.stopped()) return Outcome::unchanged;
    if (auto saved = save_skin_bundle(target.skins_dir / (canonical + ".json"), entry); !saved)
      return std::unexpected(saved.error());
    {
      std::lock_guard lock(target.catalog->mu);
      target.catalog->entries.insert_or_assign(key, std::move(entry));
    }
    if (target.announce) target.announce(key);
    refresher.stored();
    outcome = Outcome::stored;
  }

  if (v.received != v.revision) {
    refresher.due();
    auto ack = client.send(Method::post, root + "/received", credential, serialize_version(v), false);
    if (!ack) return std::unexpected(ack.error().text);
  }
  return outcome;
}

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

  std::vector<std::string> lines;
  std::size_t refused = 0;
  Refresher refresher(target);
  for (const Version& v : *list) {
    if (target.stopped && target.stopped()) return {};
    auto done = sync_one(target, client, credential, root, v, refresher);
    if (!done) lines.push_back(v.id + " " + done.error());
    else if (*done == Outcome::refused_full) ++refused;
  }
  refresher.flush();
  if (refused > 0) lines.push_back(skin_cap_text(refused));
  if (lines.empty()) return {};
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  return std::unexpected(text);
}

std::expected<void, std::string> emit_skin_updated(shell::App& app, const std::string& pack_id) {
  return app.emit_all("qlo:skin_updated", nlohmann::json(pack_id));
}

std::expected<void, std::string> sync_skins(shell::App& app, ServiceClient& client, const std::string& credential,
                                            const std::function<void()>& refresh_ui) {
  SyncTarget target{skins_dir(app), &app.state<SkinCatalog>(),
                    [&app](const std::string& key) { (void)emit_skin_updated(app, key); }, refresh_ui,
                    [&app] { return app.halted(); }, kRefreshGapMs,
                    [&app] { return app.platform().clock->steady_ms(); }};
  return sync_skins(target, client, credential);
}

}  // namespace tw::skins
