// The compositing manager's paints of the screen, seen as damage to the root window: a frame put
// in a redirected window is on screen only once the compositing manager has painted after it,
// which a busy machine can hold back for far longer than a frame or two.
//
// Owner: one for the run (`ScreenPaints::on_display`). Thread: main (GDK's connection).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tw::platform::linux_impl {

class ScreenPaints {
 public:
  using Done = std::function<void()>;

  // The watch on GDK's display; null without the DAMAGE extension.
  static ScreenPaints* on_display();

  // `done` runs once the screen has been painted twice after the server took the frame being
  // drawn now: the first such paint may have been made before the compositing manager heard of
  // the frame, the second was not. The id cancels it.
  std::uint64_t after_paints(Done done);
  void cancel(std::uint64_t id);

  // The frames drawn so far have been sent (an idle after the paint, when not fed by hand): the
  // waits for them count the paints after the requests sent until now.
  void frames_sent();
  // A paint seen, with the serial of the last request the server had taken from this connection
  // (what the damage event carries). Runs the waits it completes.
  void painted(unsigned long serial);

  // `next_serial`: the serial the connection's next request gets. `post`, when given, has
  // frames_sent run once the frame being drawn has gone out.
  ScreenPaints(std::function<unsigned long()> next_serial, std::function<void()> post = {})
      : next_serial_(std::move(next_serial)), post_(std::move(post)) {}

 private:
  struct Wait {
    std::uint64_t id;
    std::optional<unsigned long> from;  // a serial after the frame's requests, once sent
    int seen = 0;
    Done done;
  };
  std::function<unsigned long()> next_serial_;
  std::function<void()> post_;
  bool posted_ = false;
  std::vector<Wait> waits_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tw::platform::linux_impl
