#include "win_native/mouse_hook.hpp"

#include "lib/log.hpp"
#include "shell/app.hpp"

namespace tw::win_native {

std::atomic<std::uint64_t> tap_counter{0};

void mouse_hook_thread(shell::App& app) {
  platform::TapSource* taps = app.platform().taps;
  // The only writer: a plain load and store cannot lose a step.
  auto ran = taps ? taps->run([](bool pressed) {
    tap_counter.store(tap_step(tap_counter.load(std::memory_order_relaxed), pressed), std::memory_order_release);
  })
                  : platform::Result<>(std::unexpected("no tap source"));
  if (!ran) core::append_log("[warn] XInput2 挂钩失败,轻触点击兜底不可用(退回纯轮询)");
}

}  // namespace tw::win_native
