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

// The skin file holds the bundle one level below its top: a deeper download would be stored
// and then refused by the read at the next start.
constexpr std::size_t kMaxBundleDepth = base::default_json_depth - 1;

// Steps of one listed record; the error is that record's line text.
std::expected<void, std::string> sync_one(const SyncTarget& target, ServiceClient& client,
                                          const std::string& credential, const std::string& root, const Version& v) {
  auto uuid = base::parse_uuid(v.id);
  if (!uuid) return std::unexpected(uuid.error());
  const std::string canonical = base::format_uuid(*uuid);
  const std::string key = kPackPrefix + canonical;

  bool unchanged = false;
  {
    std::lock_guard lock(target.catalog->mu);
    auto it = target.catalog->entries.find(key);
    unchanged = it != target.catalog->entries.end() && it->second.version.revision == v.revision &&
                it->second.version.digest == v.digest;
  }

  if (!unchanged) {
    auto got = client.send(Method::get, root + "/get/" + canonical, credential, std::nullopt, true, kMaxSkinBytes);
    if (!got) {
      if (got.error().kind == RequestFailure::too_large) return std::unexpected(std::string(kTooLarge));
      return std::unexpected(got.error().text);
    }
    if (sha256_hex(got->body) != v.digest) return std::unexpected(std::string(kDigestMismatch));
    auto bundle = base::parse_json_strict(got->body, kMaxBundleDepth, base::DuplicateKeys::last_wins);
    if (!bundle) return std::unexpected(bundle.error().to_string());
    got->body.clear();
    got->body.shrink_to_fit();
    Entry entry{v, std::move(*bundle)};
    if (auto valid = validate_skin(entry); !valid) return std::unexpected(valid.error());
    if (target.stopped && target.stopped()) return {};
    if (auto saved = save_skin_bundle(target.skins_dir / (canonical + ".json"), entry); !saved)
      return std::unexpected(saved.error());
    {
      std::lock_guard lock(target.catalog->mu);
      target.catalog->entries.insert_or_assign(key, std::move(entry));
    }
    if (target.announce) target.announce(key);
    if (target.refresh_ui) target.refresh_ui();
  }

  if (v.received != v.revision) {
    auto ack = client.send(Method::post, root + "/received", credential, serialize_version(v), false);
    if (!ack) return std::unexpected(ack.error().text);
  }
  return {};
}

}  // namespace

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
  for (const Version& v : *list) {
    if (target.stopped && target.stopped()) return {};
    if (auto done = sync_one(target, client, credential, root, v); !done) lines.push_back(v.id + " " + done.error());
  }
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
                    [&app] { return app.halted(); }};
  return sync_skins(target, client, credential);
}

}  // namespace tw::skins
