// The one dispatcher of named actions shared by the tray, the shortcuts and the settings page.
#pragma once

#include <string>
#include <string_view>

namespace tw::shell {
class App;
}

namespace tw::core {

// The product web site's home page (a build setting).
std::string website_url();

void run_action(shell::App& app, std::string_view action_id);

}  // namespace tw::core
