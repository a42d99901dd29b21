// Self-update: manifest, download, signature check, atomic replacement of the executable.
#include "platform/linux/internal.hpp"

#include "base/atomic_write.hpp"
#include "base/version.hpp"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::platform::linux_impl {

namespace {

using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

struct Sink {
  std::function<bool(std::string_view)> write;  // false: stop, write_error tells why
  std::uint64_t limit;
  Progress progress;
  std::uint64_t received = 0;
  bool too_big = false;
  std::string write_error;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t bytes = size * n;
  if (sink->received + bytes > sink->limit) {
    sink->too_big = true;
    return 0;
  }
  if (!sink->write({data, bytes})) return 0;
  sink->received += bytes;
  if (sink->progress) sink->progress(sink->received, 0);
  return bytes;
}

// One GET of an http(s) address (redirects too) that gives up after total_ms, or when the
// answer grows beyond limit bytes or trickles in below the limits' low speed.
Result<> fetch(const std::string& url, const UpdaterLimits& limits, long total_ms, Sink& sink) {
  static const bool inited = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!inited) return std::unexpected("the HTTP client cannot start");
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("the HTTP client cannot start");
  char err[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total_ms);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (sink.too_big || rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected("the answer from " + url + " is too large");
  if (!sink.write_error.empty()) return std::unexpected(sink.write_error);
  if (rc != CURLE_OK) return std::unexpected(std::string(err[0] ? err : curl_easy_strerror(rc)));
  return {};
}

// The version the file at path carries; none when it cannot be read or names none.
std::optional<std::string> version_on_disk(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> version;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      version = base::find_version_marker({static_cast<const char*>(mapped), size});
      ::munmap(mapped, size);
    }
  }
  ::close(fd);
  return version;
}

}  // namespace

Result<> LinuxUpdater::configure(const std::string& endpoint, const std::string& public_key,
                                 const std::string& current_version) {
  auto key = parse_public_key(public_key);
  if (!key) return std::unexpected(key.error());
  // Its private half is public: only a test build's own program may take packages signed with it.
  if (is_repository_test_key(*key) && !trusts_test_key_) {
    return std::unexpected("the update key is the repository's test key, which only a test build trusts");
  }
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
  std::string body;
  Sink sink{[&body](std::string_view data) { return body.append(data), true; }, limits_.max_manifest_bytes, {}};
  if (auto got = fetch(endpoint, limits_, limits_.manifest_timeout_ms, sink); !got) return std::unexpected(got.error());
  auto manifest = parse_manifest(body);
  if (!manifest) return std::unexpected(manifest.error());
  if (compare_versions(manifest->version, current).value_or(0) <= 0) return std::optional<UpdateInfo>();
  return std::optional<UpdateInfo>(UpdateInfo{manifest->version, manifest->url, manifest->signature, manifest->notes});
}

std::expected<void, InstallError> LinuxUpdater::download_and_install(const UpdateInfo& update, Progress progress) {
  PublicKey key;
  std::string target, current;
  {
    std::lock_guard lock(mu_);
    if (!key_) return std::unexpected("the updater is not configured");
    key = *key_;
    target = target_;
    current = current_;
  }
  // Streamed into a sibling of the executable, then renamed over it: the old file stays whole
  // until the new one is complete and on disk, and the running process keeps its own copy.
  auto temp = base::create_temp_sibling(target, 0700);
  if (!temp) return std::unexpected("cannot write beside " + target + ": " + temp.error().text());
  auto discard = [&](InstallError why) -> std::expected<void, InstallError> {
    ::close(temp->fd);
    ::unlink(temp->path.c_str());
    return std::unexpected(std::move(why));
  };

  Sink sink{{}, limits_.max_package_bytes, std::move(progress)};
  sink.write = [&](std::string_view data) {
    auto written = base::write_all(temp->fd, data);
    if (!written) sink.write_error = "cannot write " + temp->path.string() + ": " + written.error().text();
    return written.has_value();
  };
  if (auto got = fetch(update.download_url, limits_, limits_.package_timeout_ms, sink); !got) return discard(got.error());

  // The signature covers the whole file; it is checked over the file as written, mapped
  // rather than read into memory.
  struct stat st {};
  if (::fstat(temp->fd, &st) != 0) return discard("cannot read " + temp->path.string());
  auto size = static_cast<std::size_t>(st.st_size);
  void* mapped = nullptr;
  if (size > 0) {
    mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, temp->fd, 0);
    if (mapped == MAP_FAILED) return discard("cannot read " + temp->path.string());
  }
  std::string_view bytes(static_cast<const char*>(mapped), size);
  auto verified = verify_signature(key, update.signature, bytes);
  // An older package signed with the same key is genuine too: the version it carries itself, not
  // the manifest's word, decides whether it may replace this one. It must be newer than the
  // running program and than the file it replaces, which another start or a package manager may
  // have made newer since this one started.
  std::optional<std::string> version;
  if (verified) version = base::find_version_marker(bytes);
  if (mapped) ::munmap(mapped, size);
  if (!verified) return discard(verified.error());
  if (!version) return discard(InstallError::not_newer(""));
  std::string newest = current;
  if (auto on_disk = version_on_disk(target); on_disk && compare_versions(*on_disk, newest).value_or(0) > 0) {
    newest = *on_disk;
  }
  if (compare_versions(*version, newest).value_or(0) <= 0) {
    return discard(InstallError::not_newer(*version, newest == current ? std::string() : newest));
  }
  if (compare_versions(*version, update.version) != 0) {
    return discard("the package holds version " + *version + ", not the offered " + update.version);
  }

  if (::fchmod(temp->fd, 0755) != 0) return discard("cannot replace " + target);
  if (auto done = base::commit_temp_sibling(*temp, target); !done) {
    return std::unexpected("cannot replace " + target + ": " + done.error().text());
  }
  return {};
}

}  // namespace tw::platform::linux_impl
