// Self-update: manifest, download, signature check, atomic replacement of the executable.
#include "platform/linux/internal.hpp"

#include <curl/curl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tw::platform::linux_impl {

namespace {

constexpr std::size_t kMaxManifest = 1u << 20;
constexpr std::size_t kMaxPackage = 512u << 20;

struct Sink {
  std::string body;
  std::size_t limit;
  std::function<void(std::uint64_t, std::uint64_t)> progress;
  std::uint64_t total = 0;
  bool too_big = false;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t bytes = size * n;
  if (sink->body.size() + bytes > sink->limit) {
    sink->too_big = true;
    return 0;
  }
  sink->body.append(data, bytes);
  if (sink->progress) sink->progress(sink->body.size(), sink->total);
  return bytes;
}

Result<std::string> fetch(const std::string& url, std::size_t limit,
                          std::function<void(std::uint64_t, std::uint64_t)> progress = {}) {
  static const bool inited = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!inited) return std::unexpected("the HTTP client cannot start");
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("the HTTP client cannot start");
  Sink sink{{}, limit, std::move(progress)};
  char err[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http,file");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (sink.too_big) return std::unexpected("the answer from " + url + " is too large");
  if (rc != CURLE_OK) return std::unexpected(std::string(err[0] ? err : curl_easy_strerror(rc)));
  return std::move(sink.body);
}

}  // namespace

Result<> LinuxUpdater::configure(const std::string& endpoint, const std::string& public_key,
                                 const std::string& current_version) {
  auto key = parse_public_key(public_key);
  if (!key) return std::unexpected(key.error());
  if (endpoint.empty()) return std::unexpected("no update endpoint");
  if (!compare_versions(current_version, "0")) return std::unexpected("unreadable version " + current_version);
  std::lock_guard lock(mu_);
  endpoint_ = endpoint;
  key_ = *key;
  current_ = current_version;
  return {};
}

Result<std::optional<UpdateInfo>> LinuxUpdater::check() {
  std::string endpoint, current;
  {
    std::lock_guard lock(mu_);
    if (!key_) return std::unexpected("the updater is not configured");
    endpoint = endpoint_;
    current = current_;
  }
  auto body = fetch(endpoint, kMaxManifest);
  if (!body) return std::unexpected(body.error());
  auto manifest = parse_manifest(*body);
  if (!manifest) return std::unexpected(manifest.error());
  if (compare_versions(manifest->version, current).value_or(0) <= 0) return std::optional<UpdateInfo>();
  return std::optional<UpdateInfo>(UpdateInfo{manifest->version, manifest->url, manifest->signature, manifest->notes});
}

Result<> LinuxUpdater::download_and_install(const UpdateInfo& update,
                                            std::function<void(std::uint64_t, std::uint64_t)> progress) {
  PublicKey key;
  std::string target;
  {
    std::lock_guard lock(mu_);
    if (!key_) return std::unexpected("the updater is not configured");
    key = *key_;
    target = target_;
  }
  auto package = fetch(update.download_url, kMaxPackage, std::move(progress));
  if (!package) return std::unexpected(package.error());
  if (auto ok = verify_signature(key, update.signature, *package); !ok) return ok;

  // Written beside the executable, then renamed over it: the old file stays whole until the
  // new one is complete, and the running process keeps its own copy open.
  std::string tmp = target + ".update-" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(package->data(), static_cast<std::streamsize>(package->size()));
    out.close();
    if (!out) {
      std::remove(tmp.c_str());
      return std::unexpected("cannot write " + tmp);
    }
  }
  if (chmod(tmp.c_str(), 0755) != 0 || std::rename(tmp.c_str(), target.c_str()) != 0) {
    std::remove(tmp.c_str());
    return std::unexpected("cannot replace " + target);
  }
  return {};
}

}  // namespace tw::platform::linux_impl
