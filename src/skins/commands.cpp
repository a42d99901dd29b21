#include "skins/commands.hpp"

#include <atomic>
#include <memory>

#include "base/json_reader.hpp"
#include "base/utf8.hpp"
#include "lib/log.hpp"
#include "shell/app.hpp"
#include "skins/catalog.hpp"
#include "skins/files.hpp"
#include "skins/service_client.hpp"
#include "skins/sync.hpp"

namespace tw::skins {

using nlohmann::json;

namespace {

const char kNoSkin[] = "皮肤不存在";

// Bundle answers under way. Each reads and checks a file of up to 1.4 MB on a thread of its
// own, whose arena keeps what it freed; the last of a burst (the settings page asks for every
// card in view at once) hands it back.
std::atomic<int> bundle_tasks{0};

// The "id" argument as text, or the dispatcher's argument error.
std::expected<std::string, std::string> id_argument(const shell::Command& cmd) {
  const std::string prefix = "invalid args `id` for command `" + cmd.name + "`: ";
  if (!cmd.args.is_object() || !cmd.args.contains("id"))
    return std::unexpected(prefix + "command " + cmd.name + " missing required key id");
  const json& id = cmd.args["id"];
  if (!id.is_string())
    return std::unexpected(prefix + base::invalid_type_message(base::describe_unexpected(id), "a string"));
  return id.get<std::string>();
}

}  // namespace

std::expected<json, std::string> skin_bundle(shell::App& app, const std::string& id) {
  auto entry = find_skin(app.state<SkinCatalog>(), id);
  if (!entry) return std::unexpected(std::string(kNoSkin));
  return std::move(entry->bundle);
}

std::expected<json, std::string> skin_board(shell::App& app, const std::string& id) {
  auto entry = find_skin(app.state<SkinCatalog>(), id);
  if (!entry) return std::unexpected(std::string(kNoSkin));
  // The card shows the name and the author as every outside text is shown.
  if (auto skin = entry->bundle.find("skin"); skin != entry->bundle.end() && skin->is_object()) {
    for (const char* field : {"name", "author"}) {
      auto text = skin->find(field);
      if (text != skin->end() && text->is_string()) *text = shown_skin_text(text->get_ref<const std::string&>());
    }
  }
  json board = json::object();
  board["bundle"] = std::move(entry->bundle);
  board["id"] = entry->version.id;
  board["received"] = entry->version.revision;
  board["revision"] = entry->version.revision;
  return board;
}

namespace {

// Posts the device credential to a service path and takes one text member of the JSON answer;
// an answer without it fails with fault.
std::expected<std::string, std::string> post_for_text(shell::App& app, const std::string& path,
                                                      const std::string& credential, const char* member,
                                                      const char* fault) {
  const ServiceSettings settings = service_settings(app);
  auto client = ServiceClient::create(settings);
  if (!client) return std::unexpected(client.error());
  auto answer = client->post_for_json(settings.origin + path, credential);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->is_object() || !answer->contains(member) || !(*answer)[member].is_string())
    return std::unexpected(std::string(fault));
  return (*answer)[member].get<std::string>();
}

}  // namespace

std::expected<void, std::string> connect_skin_agent(shell::App& app) {
  auto credential = load_skin_device(app);
  if (!credential) return std::unexpected(credential.error());
  auto token = post_for_text(app, "/skins/v1/connect", *credential, "token", "创作凭证无效");
  if (!token) return std::unexpected(token.error());
  const json record = {{"server", service_settings(app).origin}, {"token", *token}};
  // The token is a credential of the assistant's: the file is readable by its owner only.
  return save_json_atomic(core::app_config_dir(app) / "skin-agent.json", record, true);
}

std::expected<std::string, std::string> skin_invite(shell::App& app, const std::string& window_label) {
  if (window_label != "settings") return std::unexpected(std::string("请从设置页面连接"));
  if (auto connected = connect_skin_agent(app); !connected) return std::unexpected(connected.error());
  reset_sync_backoff(app);  // the user asked for the assistant's skins: failed ones are tried again
  auto credential = read_skin_device(app);
  if (!credential) return std::unexpected(credential.error());
  return post_for_text(app, "/skins/v1/invite", *credential, "code", "未取得制作码");
}

bool handle_skin_command(shell::App& app, shell::Command& cmd) {
  if (cmd.name == "skin_bundle" || cmd.name == "skin_board") {
    auto id = id_argument(cmd);
    if (!id) {
      cmd.responder.reject(id.error());
      return true;
    }
    // The bundle is read from its file (up to 1.4 MB to parse and check): not on the main thread.
    auto pending = std::make_shared<shell::Command>(std::move(cmd));
    ++bundle_tasks;
    app.platform().process->spawn_task([&app, pending, id = std::move(*id)] {
      {
        auto answer = pending->name == "skin_bundle" ? skin_bundle(app, id) : skin_board(app, id);
        if (answer) pending->responder.resolve(*answer);
        else pending->responder.reject(answer.error());
      }
      if (--bundle_tasks == 0) give_back_freed_memory();
    });
    return true;
  }
  if (cmd.name == "skin_invite") {
    auto pending = std::make_shared<shell::Command>(std::move(cmd));
    app.platform().process->spawn_task([&app, pending] {
      auto code = skin_invite(app, pending->window);
      if (code) pending->responder.resolve(json(*code));
      else pending->responder.reject(shown_failure_text(code.error(), base::kMaxShownServerChars));
    });
    return true;
  }
  return false;
}

}  // namespace tw::skins
