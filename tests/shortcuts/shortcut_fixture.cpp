/*
 * Builds the shortcut tests' App the way the core does at start: the shared objects, a
 * ShortcutRuntime and an empty skin catalogue, global-shortcut events passed to
 * on_global_shortcut, and listeners for the settings window's state and error events. Page
 * commands go through invoke_handler with a RecordingReply that fills a shared Answer.
 */
#include "shortcut_fixture.hpp"

#include "lib/run.hpp"
#include "lib/settings.hpp"
#include "shortcuts/handler.hpp"
#include "skins/catalog.hpp"

namespace tw::shortcuts::test {

namespace {

// Fills the shared Answer whenever the command is answered, and counts the qlo:state sends at that
// moment so a test can tell whether a snapshot went out before the answer.
class RecordingReply final : public platform::PageSink::Reply {
 public:
  RecordingReply(std::shared_ptr<Answer> answer, platform::headless::HeadlessPages& pages)
      : answer_(std::move(answer)), pages_(pages) {}
  void ok(const std::string& json) override { record(true, json); }
  void error(const std::string& text) override { record(false, text); }

 private:
  void record(bool ok, const std::string& value) {
    answer_->answered = true;
    answer_->ok = ok;
    answer_->value = value;
    answer_->states_before = pages_.sent("qlo:state").size();
  }
  std::shared_ptr<Answer> answer_;
  platform::headless::HeadlessPages& pages_;
};

}  // namespace

shell::App& ShortcutFixture::start(bool init) {
  auto& a = app();
  core::register_shared_objects(a);
  a.manage(std::make_unique<ShortcutRuntime>());     // a no-op once the core registers it
  a.manage(std::make_unique<skins::SkinCatalog>());  // no skins installed
  hp.shortcuts.set_handler([&a](const platform::ShortcutKey& key, platform::ShortcutState state) {
    on_global_shortcut(a, key, state);
  });
  // Listening makes hp.pages record these events; states() counts the recorded qlo:state sends.
  hp.pages.listen("settings", "qlo:state");
  hp.pages.listen("settings", "qlo:operation_error");
  if (init) {
    EXPECT_TRUE(init_shortcuts(a));
  }
  return a;
}

RuntimeCopy ShortcutFixture::runtime() {
  auto& rt = app().state<ShortcutRuntime>();
  std::lock_guard lock(rt.mu);
  // Copied under the lock, so a test compares one consistent snapshot while handlers may run.
  return {rt.bindings, rt.registered, rt.errors, rt.recording};
}

std::shared_ptr<Answer> ShortcutFixture::invoke_from(const std::string& window, const std::string& name,
                                                     const nlohmann::json& args) {
  auto answer = std::make_shared<Answer>();
  shell::Command command{name, args, window,
                         shell::Responder(std::make_unique<RecordingReply>(answer, hp.pages))};
  invoke_handler(app(), std::move(command));
  return answer;
}

}  // namespace tw::shortcuts::test
