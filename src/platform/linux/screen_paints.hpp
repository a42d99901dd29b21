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
  // drawn now (the first such paint may have been made before the compositing manager heard of
  // the frame, the second was not), or kQuietMs after the first paint seen since this call, the
  // frame sent by then, when no two such paints came: the screen is still (a frame that changes
  // no pixel on screen, a window moved to where its frame shows, makes no paint at all). A
  // compositing manager that paints nothing (stopped, or starved of the CPU) keeps it waiting.
  // The id cancels it.
  std::uint64_t after_paints(Done done);
  void cancel(std::uint64_t id);

  // The frames drawn so far have been sent (an idle after the paint, when not fed by hand): the
  // waits for them count the paints after the requests sent until now.
  void frames_sent();
  // A paint seen at `now` (ms), with the serial of the last request the server had taken from
  // this connection (what the damage event carries). Runs the waits it completes.
  void painted(unsigned long serial, double now);
  // A look at `now` (ms): runs the waits whose one paint came kQuietMs ago or more.
  void quiet(double now);

  static constexpr double kQuietMs = 100;

  // `next_serial`: the serial the connection's next request gets. When given, `post_sent` has
  // frames_sent run once the frame being drawn has gone out, and `post_quiet` has quiet run
  // kQuietMs later.
  ScreenPaints(std::function<unsigned long()> next_serial, std::function<void()> post_sent = {},
               std::function<void()> post_quiet = {})
      : next_serial_(std::move(next_serial)), post_sent_(std::move(post_sent)), post_quiet_(std::move(post_quiet)) {}

 private:
  struct Wait {
    std::uint64_t id;
    std::optional<unsigned long> from;  // a serial after them, once sent
    std::optional<double> first;        // when the first paint seen since the wait began came
    int after = 0;                      // paints since `from`
    Done done;
  };
  void run(std::vector<Done> due);

  std::function<unsigned long()> next_serial_;
  std::function<void()> post_sent_, post_quiet_;
  bool sent_posted_ = false, quiet_posted_ = false;
  std::vector<Wait> waits_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tw::platform::linux_impl
