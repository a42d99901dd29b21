// One pass of the background skin sync: list, fetch what is new or changed, check, store,
// publish and acknowledge. Each listed skin fails on its own; the pass reports one line per
// failed skin, and one line for all new skins refused because the catalogue is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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
