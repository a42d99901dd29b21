// One pass of the background skin sync: list, fetch what is new or changed, check, store,
// publish and acknowledge. Each listed skin fails on its own; the pass reports one line per
// failed skin, and one line for all new skins refused because the catalogue is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "skins/catalog.hpp"
#include "skins/service_client.hpp"

namespace tw::shell {
class App;
}

namespace tw::skins {

inline constexpr std::size_t kMaxSkinBytes = 1'400'000;

// "皮肤数量已达上限（1000 个），另有 N 个未同步": the pass's line for the new skins it refused.
std::string skin_cap_text(std::size_t refused);

// A skin whose download or checks failed is not fetched again before its wait is over: a
// minute after the first failure, doubling with every failure up to an hour. A new revision or
// digest is tried at once, but only once within a wait, and its failure lengthens the wait as
// any other does: a skin that keeps failing keeps backing off, whatever revisions it is listed
// with, and whether or not the service lists it in between. Only a success, or
// reset_sync_backoff, ends the wait and its count.
inline constexpr std::int64_t kRetryFirstMs = 60'000;
inline constexpr std::int64_t kRetryMaxMs = 3'600'000;

// A failed skin the service no longer lists is forgotten an hour (kRetryMaxMs) after its wait
// ended; of more than this many remembered, the unlisted ones due soonest go first.
inline constexpr std::size_t kMaxRememberedFailures = 10'000;

// The list names the skins of the device, about 190 bytes each written compactly: the 1,000
// the program holds take about 190 KB. A longer list fails as unreadable.
inline constexpr std::size_t kMaxListBytes = 1u << 20;

// The most one pass receives, every byte counted: heads, the list, and each download whether
// it is kept, fails or is cut short. Once it is spent the pass sends nothing more; the skins
// after it wait for the next pass.
inline constexpr std::size_t kPassByteBudget = 64u << 20;

// What brought nothing is also charged to an allowance kept between passes: all that answers
// but the list (when it reads) and the skins stored brought, failed downloads in full. It holds
// at most kWasteAllowanceBytes and fills again at that much an hour; while it holds less than
// the most one request can cost (kMaxSkinBytes and the longest head) no skin is downloaded or
// acknowledged. With skins that fail for whatever reason, under whatever ids,
// a service costs at most that much an hour beyond the lists.
inline constexpr std::int64_t kWasteAllowanceBytes = 64 << 20;
inline constexpr std::int64_t kWasteRefillMs = 3'600'000;

// Each line of a failed pass's text is printable and at most this long, its closing "…" counted
// (what is ever shown of it); the lines together stay within kMaxFailureTextBytes, the rest is
// left out ("…").
inline constexpr std::size_t kMaxFailureLineChars = 200;
inline constexpr std::size_t kMaxFailureTextBytes = 4'096;

// The skins that failed and the allowance, kept between passes.
struct SyncBackoff {
  struct Failed {
    std::uint64_t revision = 0;
    std::string digest;  // sha256_hex of the listed digest: bounded whatever the list holds
    unsigned failures = 0;
    std::int64_t retry_at_ms = 0;
    bool cut_short = false;  // a new revision already failed within this wait
  };
  std::mutex mu;
  std::map<std::string, Failed> skins;  // by pack id
  std::int64_t allowance = kWasteAllowanceBytes;  // bytes left (negative: owed) at allowance_at
  std::optional<std::int64_t> allowance_at;
};

// Every failed skin is tried again in the next pass (the user asked for a sync).
void reset_sync_backoff(SyncBackoff& backoff);
void reset_sync_backoff(shell::App& app);

// Where a pass puts what it installs.
struct SyncTarget {
  std::filesystem::path skins_dir;
  SkinCatalog* catalog = nullptr;
  // Sends qlo:skin_updated with the pack id (failures ignored).
  std::function<void(const std::string& pack_id)> announce;
  // Rebuilds the tray menu and pushes a state snapshot; called with no lock held.
  std::function<void()> refresh_ui;
  // True once the run is ending: the pass stops before it stores anything more.
  std::function<bool()> stopped;
  // With a gap, skins stored less than refresh_gap_ms after the last refresh share the next
  // one (before the pass's next request once the gap has passed, at the latest when the pass
  // ends): a refresh costs in proportion to the number of skins, so one per skin would make a
  // long sync quadratic. Without (0 or no clock), every stored skin is refreshed at once.
  std::int64_t refresh_gap_ms = 0;
  std::function<std::int64_t()> now_ms;
  // Failed skins and the allowance wait here between passes (needs now_ms); none: every pass
  // tries them again, with no allowance.
  SyncBackoff* backoff = nullptr;
  std::size_t byte_budget = kPassByteBudget;
};

// The pass against the client's origin. Nothing on success; the list failure or the joined
// per-skin lines otherwise.
std::expected<void, std::string> sync_skins(const SyncTarget& target, ServiceClient& client,
                                            const std::string& credential);

// The pass for the running program: the app's skins folder and catalogue, qlo:skin_updated to
// every window, refresh_ui as given.
std::expected<void, std::string> sync_skins(shell::App& app, ServiceClient& client, const std::string& credential,
                                            const std::function<void()>& refresh_ui);

// Sends qlo:skin_updated with the pack id to every window.
std::expected<void, std::string> emit_skin_updated(shell::App& app, const std::string& pack_id);

// 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace tw::skins
