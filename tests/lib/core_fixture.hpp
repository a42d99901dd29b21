// An App with the core's shared objects registered, and readers for what it sent.
#pragma once

#include "lib/app_state.hpp"
#include "lib/run.hpp"
#include "lib/settings.hpp"
#include "skins/catalog.hpp"
#include "support/app_fixture.hpp"

#include <nlohmann/json.hpp>

namespace tw::test {

class CoreFixture : public AppFixture {
 protected:
  // The App with the shared objects of a run, and a settings page listening to every event
  // the core sends (a send reaches the record only when some page listens).
  shell::App& core() {
    if (!ready_) {
      ready_ = true;
      core::register_shared_objects(app());
      for (const char* e : {"qlo:state", "qlo:enabled", "qlo:pack", "qlo:precision", "qlo:spotlight", "qlo:selection",
                            "qlo:lerp", "qlo:scale", "qlo:operation_error"})
        hp.pages.listen("settings", e);
    }
    return app();
  }

  // An installed skin under pack_id; a null name leaves the document without one.
  void install_skin(const std::string& pack_id, const nlohmann::json& name) {
    auto& catalog = core().store().emplace<skins::SkinCatalog>();
    nlohmann::json skin = nlohmann::json::object();
    if (!name.is_null()) skin["name"] = name;
    std::lock_guard lock(catalog.mu);
    catalog.entries[pack_id] = skins::skin_info(skins::Entry{{}, {{"skin", skin}, {"images", nlohmann::json::object()}}}, {});
  }

  core::AppStateFields live() { return core().state<core::AppState>().copy(); }
  core::Settings shared() { return core().state<core::SettingsState>().copy(); }
  void set_shared(const core::Settings& s) { core().state<core::SettingsState>().replace(s); }
  std::filesystem::path settings_file() const { return config_dir() / "settings.json"; }

  nlohmann::json last_state() {
    auto all = hp.pages.sent("qlo:state");
    if (all.empty()) return nullptr;
    return nlohmann::json::parse(all.back().payload);
  }
  // Payloads of one event sent to every window, in order.
  std::vector<std::string> payloads(const std::string& event) {
    std::vector<std::string> out;
    for (auto& s : hp.pages.sent(event)) out.push_back(s.payload);
    return out;
  }
  // Event names in send order.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (auto& s : hp.pages.sent()) out.push_back(s.event);
    return out;
  }

 private:
  bool ready_ = false;
};

}  // namespace tw::test
