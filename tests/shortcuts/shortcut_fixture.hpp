// An App on the headless platform with the shared states the shortcut code reaches.
#pragma once

#include "lib/app_state.hpp"
#include "lib/settings.hpp"
#include "shortcuts/bindings.hpp"
#include "shortcuts/commands.hpp"
#include "shortcuts/file.hpp"
#include "shortcuts/registration.hpp"
#include "shortcuts/runtime.hpp"
#include "support/app_fixture.hpp"

#include <memory>

namespace tw::shortcuts::test {

struct RuntimeCopy {
  Bindings bindings, registered;
  std::map<std::string, std::string> errors;
  bool recording = false;
};

// One page call's answer, with how many state snapshots had been sent when it came.
struct Answer {
  bool answered = false;
  bool ok = false;
  std::string value;  // JSON text or error text
  std::size_t states_before = 0;
};

class ShortcutFixture : public tw::test::AppFixture {
 protected:
  // Registers the shared states as the core does at start; init also runs init_shortcuts.
  shell::App& start(bool init = true);

  RuntimeCopy runtime();
  std::filesystem::path file() { return config_dir() / "shortcuts.json"; }
  std::size_t states() { return hp.pages.sent("qlo:state").size(); }
  // Canonical texts the service holds.
  std::vector<std::string> held() { return hp.shortcuts.registered_keys(); }

  // A page command from the settings window, answered through invoke_handler.
  // The answer is shared so a call answered later (from a task) can be looked at then.
  std::shared_ptr<Answer> invoke_from(const std::string& window, const std::string& name, const nlohmann::json& args);
  Answer invoke(const std::string& name, const nlohmann::json& args) { return *invoke_from("settings", name, args); }
  Answer save(const Bindings& bindings) { return invoke("shortcut_save", {{"bindings", bindings}}); }
};

}  // namespace tw::shortcuts::test
