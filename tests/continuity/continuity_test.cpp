// What a person sees of the drawn cursor while using the pointer: the screen is read as fast as
// the X server allows (40-80 frames a second) while XTest sweeps the pointer with clicks, drags
// with the selection band on, sweeps with a trailing skin and switches the spotlight on and off.
// Every read must show the cursor art, close to where the pointer was a moment before, and once
// the effects are over nothing may be left on the screen but the cursor.
#include "continuity/desktop_session.hpp"
#include "support/xvfb_framebuffer.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/base64.hpp"
#include "skins/png_fixture.hpp"
#include "skins/version.hpp"

namespace twtest {
namespace {

int red(std::uint32_t p) { return static_cast<int>(p >> 16 & 0xff); }
int green(std::uint32_t p) { return static_cast<int>(p >> 8 & 0xff); }
int blue(std::uint32_t p) { return static_cast<int>(p & 0xff); }

// Which pixels of a screen read belong to the cursor art. The art is told by colours of its
// own: `ink`, the outline or body, which the page dims to 30 % (with a 0.2 s fade) while the
// pointer rests or drags, `pip`, the opaque dot it shows at the hotspot in that state, and
// `fill`, the colour inside the outline, if any. The dimmed ink is the ink blended over what the
// reference screen has there; while the spotlight darkens the screen that blend is ambiguous
// (dimmed dark ink is darkened blue), so then the dimmed art is told by its fill instead, as a
// person tells it: the fill blended over the screen, darkened or not.
struct Art {
  std::uint32_t ink, pip;
  bool thin_ink = true;  // outlines only: a 16 px cell is never mostly ink
  std::uint32_t fill = 0;  // 0: none
  const Shot* reference = nullptr;
  bool spotlight = false;
  // Dark colours drawn besides the cursor (a pack's flies: their bodies over the screen, full or
  // dimmed at rest, blend almost as dimmed ink does): a pixel nearer to one of them blended over
  // the screen than to the ink is not art. 0: none.
  std::uint32_t unlike[2] = {0, 0};
  // The dot's colour is also the picture's, which fades as the look changes: its blends over the
  // screen count as dimmed art.
  bool pip_fades = false;

  // Another look's art, told by its own colours where this one sees none (a test that changes the
  // look between the two). Its reference is set as this one's.
  const Art* also = nullptr;

  // 0: not art; 1: the full ink or the dot, or the fill; 2: dimmed ink.
  int operator()(int x, int y, std::uint32_t p) const {
    const int kind = own(x, y, p);
    return kind || !also ? kind : (*also)(x, y, p);
  }
  int own(int x, int y, std::uint32_t p) const {
    const std::uint32_t bg = reference->at(x, y);
    if (p == bg) return 0;
    if (channel_diff(p, pip) <= 30 || channel_diff(p, ink) <= 36) return 1;
    if (spotlight) return fill && fill_over(p, bg) ? 1 : 0;
    const double r2 = std::min(blend_miss(p, bg, ink), pip_fades ? blend_miss(p, bg, pip) : 1e9);
    if (r2 > 16 * 16) return 0;
    for (std::uint32_t u : unlike) {
      if (u && blend_miss(p, bg, u) < r2) return 0;
    }
    return 2;
  }

  // How far (squared) p is from colour c blended over bg at 22-105 %; past the bound when c is
  // too close to bg to tell.
  static double blend_miss(std::uint32_t p, std::uint32_t bg, std::uint32_t c) {
    constexpr double kNone = 1e9;
    const double d[3] = {double(red(c) - red(bg)), double(green(c) - green(bg)), double(blue(c) - blue(bg))};
    const double v[3] = {double(red(p) - red(bg)), double(green(p) - green(bg)), double(blue(p) - blue(bg))};
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (len2 < 60 * 60) return kNone;
    const double a = (v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / len2;
    if (a < 0.22 || a > 1.05) return kNone;
    return std::pow(v[0] - a * d[0], 2) + std::pow(v[1] - a * d[1], 2) + std::pow(v[2] - a * d[2], 2);
  }

  // p is a * fill + (1 - a) * s * bg: the fill, dimmed or not, over the screen darkened by the
  // spotlight's share s or not (least squares in the plane of fill and bg).
  bool fill_over(std::uint32_t p, std::uint32_t bg) const {
    const double u[3] = {double(red(fill)), double(green(fill)), double(blue(fill))};
    const double w[3] = {double(red(bg)), double(green(bg)), double(blue(bg))};
    const double v[3] = {double(red(p)), double(green(p)), double(blue(p))};
    double uu = 0, uw = 0, ww = 0, uv = 0, wv = 0;
    for (int i = 0; i < 3; ++i) {
      uu += u[i] * u[i], uw += u[i] * w[i], ww += w[i] * w[i], uv += u[i] * v[i], wv += w[i] * v[i];
    }
    const double det = uu * ww - uw * uw;
    if (std::abs(det) < 1e-6 * uu * ww) return false;
    const double a = (uv * ww - wv * uw) / det, b = (wv * uu - uv * uw) / det;
    if (a < 0.2 || a > 1.05) return false;
    if (a < 0.95 && (b / (1 - a) < 0.35 || b / (1 - a) > 1.05)) return false;
    double r2 = 0;
    for (int i = 0; i < 3; ++i) r2 += std::pow(v[i] - a * u[i] - b * w[i], 2);
    return r2 <= 16 * 16;
  }

  // The spotlight's shade is what the window's far corners share: art passing over one of them (a
  // companion, a trail, the cursor) darkens that one alone, and the hole clears one at most. Even
  // faint, as it fades in or out, the shade makes thin dark lines elsewhere (a window's frame and
  // buttons) look like dimmed ink: the spotlight counts from a tenth of a shade on, before any
  // darkened pixel can pass for ink dimmed to its least. (A darkened patch elsewhere, such as a
  // window showing part of the spotlight, also looks like dimmed dark ink; `locate` drops 16 px
  // cells that are mostly dimmed ink, which thin outlines never are.)
  template <class Row>
  void look_for_spotlight(Row row) {
    std::array<double, 4> corners{};
    std::size_t i = 0;
    for (auto [x, y] : {std::pair{DesktopSession::kWinX + 12, DesktopSession::kWinY + 40},
                        std::pair{DesktopSession::kWinX + DesktopSession::kWinW - 12, DesktopSession::kWinY + 40},
                        std::pair{DesktopSession::kWinX + 12, DesktopSession::kWinY + DesktopSession::kWinH - 12},
                        std::pair{DesktopSession::kWinX + DesktopSession::kWinW - 12,
                                  DesktopSession::kWinY + DesktopSession::kWinH - 12}}) {
      corners[i++] = shade_of(row(y)[x] & 0xffffff, reference->at(x, y));
    }
    std::ranges::sort(corners);
    shade = corners[1];  // reached by three corners at least
    spotlight = shade >= 0.1;
  }
  // How much darker p is than r was (0: not at all, 1: black).
  static double shade_of(std::uint32_t p, std::uint32_t r) {
    const int lit = red(r) + green(r) + blue(r);
    return lit ? std::max(0.0, 1 - double(red(p) + green(p) + blue(p)) / lit) : 0;
  }
  double shade = 0;  // the spotlight's shade as it fades in or out
};

// Where the cursor art is on a screen read: the 64 px square holding most art pixels.
struct Found {
  int count = 0;        // art pixels in that square
  double x = 0, y = 0;  // their centre
  int full = 0;         // those of the art at full strength (not dimmed or fading)
  int w = 0, h = 0;     // the box around the art pixels within 48 px of their centre
};

// `row(y)` gives the pixels of screen row y from column 0.
template <class Row>
Found locate(int x0, int y0, int w, int h, Row row, const Art& art) {
  constexpr int kCell = 16, kSpan = 4;
  const int cols = (w + kCell - 1) / kCell, rows = (h + kCell - 1) / kCell;
  const auto cells = static_cast<std::size_t>(cols * rows);
  std::vector<int> n(cells), dim(cells);
  std::vector<double> sx(cells), sy(cells), dx(cells), dy(cells);
  for (int r = 0; r < h; ++r) {
    const std::uint32_t* line = row(y0 + r);
    for (int c = 0; c < w; ++c) {
      const int kind = art(x0 + c, y0 + r, line[x0 + c] & 0xffffff);
      if (!kind) continue;
      const auto i = static_cast<std::size_t>((r / kCell) * cols + c / kCell);
      if (kind == 1) {
        ++n[i];
        sx[i] += c;
        sy[i] += r;
      } else {
        ++dim[i];
        dx[i] += c;
        dy[i] += r;
      }
    }
  }
  const std::vector<int> full = n;
  for (std::size_t i = 0; i < cells; ++i) {
    if (art.thin_ink && dim[i] > kCell * kCell / 2) continue;
    n[i] += dim[i];
    sx[i] += dx[i];
    sy[i] += dy[i];
  }
  Found best;
  for (int r0 = 0; r0 + kSpan <= std::max(rows, kSpan); ++r0) {
    for (int c0 = 0; c0 + kSpan <= std::max(cols, kSpan); ++c0) {
      int count = 0, strong = 0;
      double ax = 0, ay = 0;
      for (int r = r0; r < std::min(rows, r0 + kSpan); ++r) {
        for (int c = c0; c < std::min(cols, c0 + kSpan); ++c) {
          const auto i = static_cast<std::size_t>(r * cols + c);
          count += n[i];
          strong += full[i];
          ax += sx[i];
          ay += sy[i];
        }
      }
      if (count > best.count) best = Found{count, x0 + ax / count, y0 + ay / count, strong};
    }
  }
  if (best.count == 0) return best;
  int bx0 = 1 << 30, by0 = 1 << 30, bx1 = -1, by1 = -1;
  const int cx = static_cast<int>(best.x), cy = static_cast<int>(best.y);
  for (int y = std::max(y0, cy - 48); y < std::min(y0 + h, cy + 48); ++y) {
    const std::uint32_t* line = row(y);
    for (int x = std::max(x0, cx - 48); x < std::min(x0 + w, cx + 48); ++x) {
      if (!art(x, y, line[x] & 0xffffff)) continue;
      bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x), by1 = std::max(by1, y);
    }
  }
  best.w = bx1 - bx0 + 1;
  best.h = by1 - by0 + 1;
  return best;
}

// Around (x, y), with a fresh grab.
Found locate_near(const Screen& s, Art art, int x, int y) {
  const Shot shot = s.grab_all();
  art.look_for_spotlight([&](int row) { return shot.px.data() + static_cast<std::size_t>(row * shot.w); });
  return locate(std::max(0, x - 96), std::max(0, y - 96), 192, 192,
                [&](int row) { return shot.px.data() + static_cast<std::size_t>(row * shot.w); }, art);
}

// A monitor's rectangle on the screen.
struct Area {
  int x, y, w, h;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// How far the art reaches from the pointer on each side, from a fresh grab around (x, y).
struct Reach {
  int left = 0, right = 0, up = 0, down = 0;
};
Reach reach_near(const Screen& s, const Art& art, int x, int y) {
  const Shot shot = s.grab(x - 96, y - 96, 192, 192);
  Reach r;
  for (int sy = shot.y; sy < shot.y + shot.h; ++sy) {
    for (int sx = shot.x; sx < shot.x + shot.w; ++sx) {
      if (!art(sx, sy, shot.at(sx, sy))) continue;
      r = {std::max(r.left, x - sx), std::max(r.right, sx - x), std::max(r.up, y - sy), std::max(r.down, sy - y)};
    }
  }
  return r;
}

// The default pack's arrow is outlined in dark brown and filled with an orange gradient; its
// dot is orange. Nothing else it draws (sparks, band, halo) has the outline's or the dot's
// colour at full strength.
constexpr Art kBrand{0x1e140a, 0xff8a00, true, 0xffa030};
// The test skin's cursor is a magenta square with the skins' default blue dot; its trail images
// are cyan.
constexpr Art kSkin{0xff00ff, 0x499ccc, false};

std::vector<std::uint8_t> solid_png(std::uint32_t rgba) {
  return tw::test::rgba_png(128, 128, [rgba](std::uint32_t, std::vector<std::uint8_t>& row) {
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<std::uint8_t>(rgba >> (24 - 8 * (x % 4)));
  });
}

// The stored test skins: a magenta square cursor with its hotspot at its corner and a cyan trail;
// `square`, the cursor alone with its hotspot in its middle (an edge of the monitor cuts as much
// of it whichever it is); `lively`, a skin that is never still: a floating cursor that reacts as
// the pointer starts to move, two green companions circling it and the cyan trail.
enum class Look { trail, square, lively };

void write_skin(const std::filesystem::path& config_dir, const std::string& id, Look look = Look::trail) {
  const bool centred = look == Look::square;
  nlohmann::json layer = {{"asset", "assets/cursor.png"}};
  if (look == Look::lively) {
    layer["motion"] = "float";
    layer["duration"] = 700;
    layer["actions"] = {{{"event", "moveStart"},
                         {"duration", 300},
                         {"frames", {{{"offset", 0}, {"scale", 1}}, {{"offset", 0.5}, {"scale", 1.12}}, {{"offset", 1}, {"scale", 1}}}}}};
  }
  nlohmann::json bundle = {
      {"skin",
       {{"formatVersion", 1},
        {"name", centred ? "Square" : look == Look::lively ? "Lively" : "Trail"},
        {"cursor", {{"size", 32}, {"hotspot", {centred ? 16 : 0, centred ? 16 : 0}}, {"layers", {layer}}}}}},
      {"images", {{"assets/cursor.png", tw::base::base64_encode(solid_png(0xff00ffff))}}}};
  if (!centred) {
    bundle["skin"]["trail"] = {{"asset", "assets/trail.png"}, {"spacing", 16}, {"size", 12}, {"duration", 400}};
    bundle["images"]["assets/trail.png"] = tw::base::base64_encode(solid_png(0x00ffffff));
  }
  if (look == Look::lively) {
    bundle["skin"]["companion"] = {{"asset", "assets/fly.png"}, {"count", 2}, {"size", 12}, {"radius", 28}, {"period", 900}};
    bundle["images"]["assets/fly.png"] = tw::base::base64_encode(solid_png(0x00c000ff));
  }
  tw::skins::Entry entry{{id, 1, std::string(64, 'a'), 0}, bundle};
  std::filesystem::create_directories(config_dir / "skins");
  std::ofstream(config_dir / "skins" / (id + ".json")) << tw::skins::serialize_entry(entry);
}

// How far the drawn cursor may be from the pointer's path. The page eases the cursor toward the
// pointer: at 0.55 smoothing and a steady speed of v px a frame it trails by 0.45/0.55 v, less
// than one frame's travel. What the page draws reaches the screen a few frames after the pointer
// moved (pointer thread, page frame, compositor frame; 60-120 ms when a page redraws the whole
// monitor on a loaded machine). So a cursor drawn anywhere on the path the pointer took over
// the last kLagMs (58 px at the hand's 480 px a second), give or take kSlackPx (the art's centre
// moves by up to half its size as it animates, dims and shows its dot), is where the page last
// put it. A window left at an old place, or a cursor standing at a click or release point while
// the pointer moves on, is hundreds of pixels off within a fraction of a second. On a busy
// machine every step comes later: the bound grows with the load per usable CPU (load_scale: 120
// ms up to two, 600 ms at ten; not capped as waits are, no wait depends on it); how late the
// cursor is, is measured by bench/run. TW_CONTINUITY_LAG_MS sets another bound for a trial.
const double kLagMs = [] {
  const char* v = std::getenv("TW_CONTINUITY_LAG_MS");
  return v ? std::atof(v) : 120.0 * load_scale() / 2;
}();
constexpr double kSlackPx = 24;
constexpr int kStepPx = 8;  // per 1/60 s: 480 px a second, a brisk hand
// The whole art: the box around its pixels at most this much smaller than while moving in the
// open (a few pixels at its rim come and go as it animates). Its pixel count tells less: the art
// still dimming at rest counts its fill too.
constexpr int kWholeSlackPx = 6;

struct PathPoint {
  double t;
  int x, y;
};

struct Sample {
  double t;
  int px, py;  // the pointer, read just before the screen
  double read;  // when the screen read was answered
  Found found;
  bool seen = false;  // the cursor is drawn
  double off = 0;     // distance from the recent path (art found only)
  bool in_shade = false;  // the spotlight shows, but not its hole around the drawn cursor
};

double distance_to_segment(double x, double y, PathPoint a, PathPoint b) {
  const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  double u = len2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0;
  u = std::clamp(u, 0.0, 1.0);
  return std::hypot(x - (a.x + u * dx), y - (a.y + u * dy));
}

// The pointer's input and a sampler reading the screen on its own connection.
class Watch {
 public:
  Watch(Art art, std::pair<int, int> at) : art_(art) {
    t0_ = Clock::now();
    path_.push_back({0, at.first, at.second});
  }

  // The art at the pointer: how many pixels it has at least, at rest (dimmed, with its dot) and
  // moving, and where its centre sits relative to the pointer while moving. False when it is not
  // drawn there.
  bool calibrate(Screen& s) {
    const auto [x, y] = s.pointer();
    const Art dot{art_.pip, art_.pip, true, 0, art_.reference, true};
    if (!wait_until([&] { return (dot_count_ = locate_near(s, dot, x, y).count) >= 20; }, 20)) return false;
    const int resting = locate_near(s, art_, x, y).count;
    int moving = 1 << 30;
    double ox = 0, oy = 0;
    Reach reach;
    // Nudged by 1 px back and forth: the page shows the moving art after its 0.2 s fade.
    for (int i = 0; i < 30; ++i) {
      s.step(i % 2 ? -1 : 1, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (i < 20) continue;
      const auto [px, py] = s.pointer();
      const Found f = locate_near(s, art_, x, y);
      moving = std::min(moving, f.count);
      moving_full_ = i == 20 ? f.full : std::min(moving_full_, f.full);
      whole_w_ = i == 20 ? f.w : std::min(whole_w_, f.w);
      whole_h_ = i == 20 ? f.h : std::min(whole_h_, f.h);
      ox += (f.x - x) / 10;
      oy += (f.y - y) / 10;
      const Reach r = reach_near(s, art_, px, py);
      reach = {std::max(reach.left, r.left), std::max(reach.right, r.right), std::max(reach.up, r.up),
               std::max(reach.down, r.down)};
    }
    s.move_to(x, y);
    rest_count_ = std::min(resting, moving);
    if (rest_count_ < 20) return false;
    moving_count_ = moving;
    reach_ = reach;
    off_x_ = ox;
    off_y_ = oy;
    return true;
  }
  int rest_count() const { return rest_count_; }
  // How far the art reaches from the pointer on each side while moving.
  const Reach& reach() const { return reach_; }
  // Every read whose pointer and cursor stand far enough from their monitor's edges for the art
  // to fit must show the whole art (as wide and high as while moving in the open).
  void expect_whole_art(std::vector<Area> monitors) { monitors_ = std::move(monitors); }
  // A quarter of the art anywhere, or the dot alone on the pointer's recent path (at rest the
  // page may leave out the dimmed art; the first frame of a move comes a moment after the
  // pointer left).
  bool shows_cursor(const Found& f, double t, double read) {
    if (f.count >= std::max(12, rest_count_ / 4)) return true;
    return f.count >= std::max(12, dot_count_ * 2 / 3) && off_path(t, read, f.x, f.y) <= 16;
  }

  void start() {
    sampler_ = std::thread([this] { sample_loop(); });
  }
  void finish() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
  }
  ~Watch() { finish(); }

  double now() const { return ms_between(t0_, Clock::now()); }
  void moved(int x, int y) {
    std::lock_guard lock(mu_);
    path_.push_back({now(), x, y});
  }
  void mark(const std::string& what) { marks_.emplace_back(now(), what); }
  // The reads from now until judge_again() are left out (the look passing through others that
  // are not the case's subject).
  void judge_not() { spells_.emplace_back(now(), std::numeric_limits<double>::infinity()); }
  void judge_again() { spells_.back().second = now(); }

  // Distance from (x, y) to the path the pointer took over [t - kLagMs, read]: the screen read
  // asked for at t shows the screen as the X server had it when it answered, by `read` at the
  // latest (on a busy machine that can be long after t).
  double off_path(double t, double read, double x, double y) {
    std::lock_guard lock(mu_);
    auto first = std::upper_bound(path_.begin(), path_.end(), t - kLagMs, [](double v, const PathPoint& p) { return v < p.t; });
    auto last = std::upper_bound(path_.begin(), path_.end(), read, [](double v, const PathPoint& p) { return v < p.t; });
    if (first != path_.begin()) --first;  // where the pointer stood at t - kLagMs
    if (last == path_.begin()) last = std::next(path_.begin());
    double best = std::hypot(x - first->x, y - first->y);
    for (auto it = first; std::next(it) < last; ++it) best = std::min(best, distance_to_segment(x, y, *it, *std::next(it)));
    return best;
  }

  struct Summary {
    int samples = 0;
    double per_second = 0;
    int blank = 0;
    double longest_blank_ms = 0;
    int displaced = 0;
    double worst_off = 0;
    int in_shade = 0;  // reads with the spotlight's shade over the drawn cursor
    int cut = 0;       // reads with part of the art missing where all of it fits
    int crossing = 0;  // reads right after the pointer went to another monitor
    // The drawn cursor's distance from the pointer in the reads taken while it moved (px).
    double pace_median = 0, pace_p95 = 0, pace_max = 0;
    int moving = 0;
    std::string detail;
  };

  Summary summarise() {
    Summary s;
    s.samples = static_cast<int>(samples_.size());
    if (samples_.size() > 1) s.per_second = 1000.0 * (s.samples - 1) / (samples_.back().t - samples_.front().t);
    std::ostringstream detail;
    double blank_since = -1;
    auto event_near = [&](double t) {
      std::string near;
      for (auto& [mt, what] : marks_) {
        if (mt <= t) near = what + " " + std::to_string(static_cast<int>(t - mt)) + " ms before";
      }
      return near.empty() ? std::string("before any event") : near;
    };
    std::map<std::string, int> cut_after;  // by the event before them
    std::vector<double> pace;
    for (std::size_t i = 1; i < samples_.size(); ++i) {
      const Sample& x = samples_[i];
      if (!x.seen || (x.px == samples_[i - 1].px && x.py == samples_[i - 1].py) || crossed(x.t) || unjudged(x.t))
        continue;
      pace.push_back(std::hypot(x.found.x - off_x_ - x.px, x.found.y - off_y_ - x.py));
    }
    if (!pace.empty()) {
      std::ranges::sort(pace);
      s.moving = static_cast<int>(pace.size());
      s.pace_median = pace[pace.size() / 2];
      s.pace_p95 = pace[std::min(pace.size() - 1, pace.size() * 95 / 100)];
      s.pace_max = pace.back();
    }
    for (const Sample& x : samples_) {
      if (unjudged(x.t)) continue;
      if (x.in_shade) {
        if (s.in_shade < 12)
          detail << "  the spotlight's hole away from the drawn cursor at t=" << static_cast<int>(x.t) << " (pointer "
                 << x.px << "," << x.py << "; " << event_near(x.t) << ")\n";
        ++s.in_shade;
      }
      if (whole_expected(x)) {
        if (s.cut < 12)
          detail << "  art cut to " << x.found.count << " px in " << x.found.w << " x " << x.found.h << " ("
                 << moving_count_ << " in " << whole_w_ << " x " << whole_h_ << " while moving) at t="
                 << static_cast<int>(x.t) << ", pointer " << x.px << "," << x.py << " (" << event_near(x.t) << ")\n";
        ++s.cut;
        std::string after = "the start";
        for (auto& [mt, what] : marks_) {
          if (mt <= x.t) after = what;
        }
        ++cut_after[after];
      }
      // Right after the pointer went to another monitor the cursor fades out on the one and in on
      // the other, once that one's page has drawn it there: presence and place are not judged.
      if (crossed(x.t)) {
        ++s.crossing;
        continue;
      }
      if (!x.seen) {
        ++s.blank;
        if (blank_since < 0) blank_since = x.t;
        continue;
      }
      if (blank_since >= 0) {
        const double run = x.t - blank_since;
        s.longest_blank_ms = std::max(s.longest_blank_ms, run);
        detail << "  no cursor for " << static_cast<int>(run) << " ms from t=" << static_cast<int>(blank_since) << " ("
               << event_near(blank_since) << ")\n";
        blank_since = -1;
      }
      if (x.off > kSlackPx) {
        if (s.displaced < 12)
          detail << "  cursor " << static_cast<int>(x.off) << " px off the pointer's path at t=" << static_cast<int>(x.t)
                 << " (at " << static_cast<int>(x.found.x - off_x_) << "," << static_cast<int>(x.found.y - off_y_)
                 << ", pointer " << x.px << "," << x.py << ", read answered after "
                 << static_cast<int>(x.read - x.t) << " ms; " << event_near(x.t) << ")\n";
        ++s.displaced;
        s.worst_off = std::max(s.worst_off, x.off);
      }
    }
    if (blank_since >= 0) {
      const double run = samples_.back().t - blank_since;
      s.longest_blank_ms = std::max(s.longest_blank_ms, run);
      detail << "  no cursor for the last " << static_cast<int>(run) << " ms (" << event_near(blank_since) << ")\n";
    }
    for (const auto& [after, n] : cut_after) detail << "  " << n << " reads with the art cut after " << after << "\n";
    s.detail = detail.str();
    return s;
  }

  void dump_failures(const std::string& name) {
    const char* dir = std::getenv("TW_CONTINUITY_DUMP");
    if (!dir) return;
    for (const auto& [what, shot] : kept_) shot.save_ppm(std::string(dir) + "/" + name + "-" + what + ".ppm");
    // Every read, to follow the cursor through a sweep.
    std::ofstream reads(std::string(dir) + "/" + name + "-reads.csv");
    reads << "t,read,pointer_x,pointer_y,cursor_x,cursor_y,art_px,full_px,seen,off\n";
    for (const Sample& x : samples_) {
      reads << x.t << ',' << x.read << ',' << x.px << ',' << x.py << ',' << x.found.x - off_x_ << ','
            << x.found.y - off_y_ << ',' << x.found.count << ',' << x.found.full << ',' << x.seen << ',' << x.off << '\n';
    }
    for (const auto& [t, what] : marks_) reads << "# " << t << ' ' << what << '\n';
    // The watch's start on the monotonic clock: the reads line up with a trace of the program.
    reads << "# t0 " << std::fixed << std::chrono::duration<double, std::milli>(t0_.time_since_epoch()).count() << '\n';
  }

 private:
  void sample_loop() {
    Screen s;
    ScreenReader reader(s);
    if (!reader.ok()) return;
    // At most 80 reads a second: faster only loads the X server the program needs too.
    auto next = Clock::now();
    int bad_run = 0;
    while (!stop_) {
      std::this_thread::sleep_until(next);
      next = std::max(Clock::now(), next + std::chrono::microseconds(12500));
      const auto [px, py] = s.pointer();
      const double t = now();
      if (!reader.read()) break;
      const double read = now();
      Art art = art_;
      art.look_for_spotlight([&](int y) { return reader.row(y); });
      Sample x{t, px, py, read, locate(0, 0, s.width, s.height, [&](int y) { return reader.row(y); }, art)};
      x.seen = shows_cursor(x.found, t, read);
      // While the spotlight shows (also as it fades out) the drawn cursor stands in its hole,
      // clear for 78 px around it: 60 px away on each side, clear of the art, the screen is at
      // most a quarter as shaded as the far corners.
      for (auto [dx, dy] : {std::pair{-60, 0}, std::pair{60, 0}, std::pair{0, -60}, std::pair{0, 60}}) {
        const int hx = static_cast<int>(x.found.x - off_x_) + dx, hy = static_cast<int>(x.found.y - off_y_) + dy;
        if (!x.seen || art.shade < 0.08 || hx < 0 || hy < 0 || hx >= s.width || hy >= s.height) continue;
        const std::uint32_t r = art.reference->at(hx, hy);
        if (red(r) + green(r) + blue(r) < 300) continue;
        x.in_shade = x.in_shade || Art::shade_of(reader.row(hy)[hx] & 0xffffff, r) > art.shade / 4;
      }
      if (x.seen) x.off = off_path(t, read, x.found.x - off_x_, x.found.y - off_y_);
      // The first read of each bad stretch, and every 20th after, is kept for a look.
      const bool bad = !x.seen || x.off > kSlackPx;
      bad_run = bad ? bad_run + 1 : 0;
      if (bad_run % 20 == 1 && kept_.size() < 24) {
        kept_.emplace_back(std::to_string(static_cast<int>(t)) + "ms-pointer-" + std::to_string(px) + "-art-" +
                               std::to_string(x.found.count) + "px",
                           reader.copy());
      }
      samples_.push_back(x);
    }
  }

  // A read of the art at full strength (neither dimmed at rest nor fading in or out: then it has
  // at least half the share of full-strength pixels of the art moving in the open) with part of
  // the art missing, where all of it fits.
  bool whole_expected(const Sample& x) const {
    if (monitors_.empty() || !x.seen || 2 * x.found.full * moving_count_ < x.found.count * moving_full_) return false;
    const bool cut = x.found.w < whole_w_ - kWholeSlackPx || x.found.h < whole_h_ - kWholeSlackPx;
    // Where the pointer is and where the cursor is drawn (it may lag on a busy machine).
    return cut && fits(x.px, x.py) &&
           fits(static_cast<int>(x.found.x - off_x_), static_cast<int>(x.found.y - off_y_));
  }
  bool unjudged(double t) const {
    return std::ranges::any_of(spells_, [t](const auto& s) { return t >= s.first && t < s.second; });
  }
  // Whether the pointer was on another monitor within kSettleMs before t.
  bool crossed(double t) {
    constexpr double kSettleMs = 600;
    auto on = [&](const PathPoint& p) {
      return std::find_if(monitors_.begin(), monitors_.end(), [&](const Area& m) { return m.contains(p.x, p.y); });
    };
    std::lock_guard lock(mu_);
    auto last = std::upper_bound(path_.begin(), path_.end(), t, [](double v, const PathPoint& p) { return v < p.t; });
    if (monitors_.size() < 2 || last == path_.begin()) return false;
    const auto now = on(*std::prev(last));
    for (auto it = std::prev(last); it->t >= t - kSettleMs; --it) {
      if (on(*it) != now) return true;
      if (it == path_.begin()) break;
    }
    return false;
  }
  // Whether the art fits on the pointer's monitor with room for the cursor's trailing and one
  // frame's travel of the pointer.
  bool fits(int x, int y) const {
    constexpr int kRoom = 3 * kStepPx;
    for (const Area& m : monitors_) {
      if (!m.contains(x, y)) continue;
      return x - m.x >= reach_.left + kRoom && m.x + m.w - 1 - x >= reach_.right + kRoom &&
             y - m.y >= reach_.up + kRoom && m.y + m.h - 1 - y >= reach_.down + kRoom;
    }
    return false;
  }

  Art art_;
  Clock::time_point t0_;
  std::mutex mu_;
  std::vector<PathPoint> path_;
  std::vector<std::pair<double, std::string>> marks_;
  std::vector<std::pair<double, double>> spells_;  // left out of the judgement
  std::vector<Sample> samples_;
  std::vector<std::pair<std::string, Shot>> kept_;
  int rest_count_ = 0, dot_count_ = 0, moving_count_ = 0, moving_full_ = 0, whole_w_ = 0, whole_h_ = 0;
  Reach reach_;
  std::vector<Area> monitors_;
  double off_x_ = 0, off_y_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread sampler_;
};

// Moves the pointer as a hand does: kStepPx (or `step`) a 1/60 s, telling the watch each step.
class Hand {
 public:
  Hand(Screen& s, Watch& w, int x, int y) : s_(s), w_(w), x_(x), y_(y) { next_ = Clock::now(); }
  void glide(int dx, int dy, int step = kStepPx) {
    const int steps = std::max(1, static_cast<int>(std::ceil(std::hypot(dx, dy) / step)));
    int done_x = 0, done_y = 0;
    for (int i = 1; i <= steps; ++i) {
      const int tx = dx * i / steps, ty = dy * i / steps;
      tick();
      s_.step(tx - done_x, ty - done_y);
      x_ += tx - done_x;
      y_ += ty - done_y;
      done_x = tx;
      done_y = ty;
      w_.moved(x_, y_);
    }
  }
  void press() {
    s_.button(true);
    w_.mark("press at " + std::to_string(x_) + "," + std::to_string(y_));
  }
  void release() {
    s_.button(false);
    w_.mark("release at " + std::to_string(x_) + "," + std::to_string(y_));
  }
  void click() {
    s_.button(true);
    s_.button(false);
    w_.mark("click at " + std::to_string(x_) + "," + std::to_string(y_));
  }
  void chord(const std::vector<std::string>& keys, const std::string& what) {
    s_.chord(keys);
    w_.mark(what);
  }
  // The hand rests for a while, the screen still being read.
  void rest(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    next_ = Clock::now();
  }
  int x() const { return x_; }
  int y() const { return y_; }

 private:
  // A late tick is not made up for by a burst of steps.
  void tick() {
    next_ = std::max(next_ + std::chrono::microseconds(16667), Clock::now());
    std::this_thread::sleep_until(next_);
  }
  Screen& s_;
  Watch& w_;
  int x_, y_;
  Clock::time_point next_;
};

class Continuity : public ::testing::Test {
 protected:
  static constexpr int kStartX = 340, kStartY = 400;

  // Starts the desktop and the program, and waits for the cursor art at rest at the start point.
  // `pack`: a built-in pack, or "skin-ID" for a stored test skin of that look (as are
  // `more_skins`). `monitors`: one 1280 x 800 monitor, or two side by side.
  void open(Art art, bool sel_hi, const std::string& pack = "brand", int monitors = 1, Look look = Look::trail,
            const std::vector<std::pair<std::string, Look>>& more_skins = {}) {
    const std::string started = desk_.start(true, false, 1280 * monitors);
    if (started == "Xvfb did not start") GTEST_SKIP() << started;
    ASSERT_EQ(started, "");
    if (monitors == 2) {
      // Replaces the monitor named after the screen.
      ASSERT_TRUE(run({"xrandr", "--setmonitor", "L", "1280/339x800/212+0+0", "screen"}));
      ASSERT_TRUE(run({"xrandr", "--setmonitor", "R", "1280/339x800/212+1280+0", "none"}));
    }
    if (pack.starts_with("skin-")) write_skin(desk_.config_dir(), pack.substr(5), look);
    for (const auto& [id, more] : more_skins) write_skin(desk_.config_dir(), id, more);
    desk_.write_settings(sel_hi, false, pack);
    ASSERT_EQ(desk_.open_window(), "");
    screen_ = std::make_unique<Screen>();
    screen_->move_to(kStartX, kStartY);
    ASSERT_EQ(desk_.launch(), "") << desk_.program_output();
    art.reference = &desk_.reference();
    // A hand on the mouse: 1 px back and forth until the art is drawn at the pointer.
    int n = 0;
    const bool drawn = wait_until(
        [&] {
          screen_->step(++n % 2 ? 1 : -1, 0);
          return locate_near(*screen_, art, kStartX, kStartY).count >= 20;
        },
        60, 50);
    ASSERT_TRUE(drawn) << "no cursor art drawn at the pointer\n" << desk_.program_output();
    screen_->move_to(kStartX, kStartY);
    watch_ = std::make_unique<Watch>(art, std::pair{kStartX, kStartY});
    ASSERT_TRUE(wait_until([&] { return watch_->calibrate(*screen_); }, 20)) << "the cursor art did not settle";
    hand_ = std::make_unique<Hand>(*screen_, *watch_, kStartX, kStartY);
    watch_->start();
  }

  // Ends the reads and checks them; then waits for the screen to be the reference again except
  // around the cursor.
  void judge(const std::string& name) {
    hand_->rest(1200);
    watch_->finish();
    const Watch::Summary s = watch_->summarise();
    std::printf("[%s] %d reads (%.0f a second), cursor art at rest %d px; no cursor in %d reads (longest %.0f ms), "
                "%d reads with it more than %.0f px off the pointer's last %.0f ms (worst %.0f px), %d with the art "
                "cut where it fits (%d reads right after a crossing left out), %d in the spotlight's shade; "
                "cursor to pointer in %d reads while moving: median %.0f, p95 %.0f, max %.0f px\n%s",
                name.c_str(), s.samples, s.per_second, watch_->rest_count(), s.blank, s.longest_blank_ms, s.displaced,
                kSlackPx, kLagMs, s.worst_off, s.cut, s.crossing, s.in_shade, s.moving, s.pace_median, s.pace_p95,
                s.pace_max, s.detail.c_str());
    std::fflush(stdout);
    EXPECT_GE(s.samples, 20) << "the screen was hardly read";
    EXPECT_EQ(s.blank, 0) << "reads without the cursor (longest run " << s.longest_blank_ms << " ms)\n" << s.detail;
    EXPECT_EQ(s.displaced, 0) << "reads with the cursor away from the pointer (worst " << s.worst_off << " px)\n"
                              << s.detail;
    EXPECT_EQ(s.cut, 0) << "reads with part of the art missing away from the edges\n" << s.detail;
    EXPECT_EQ(s.in_shade, 0) << "reads with the pointer in the spotlight's shade\n" << s.detail;
    watch_->dump_failures(name);
    expect_clean_screen(name);
  }

  // Every pixel as in the reference except within 80 px of the pointer (the cursor and its halo).
  void expect_clean_screen(const std::string& name) {
    const auto [x, y] = screen_->pointer();
    const Shot& ref = desk_.reference();
    long stale = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Shot last;
    const bool clean = wait_until(
        [&] {
          last = screen_->grab_all();
          stale = 0;
          x0 = last.w, y0 = last.h, x1 = y1 = -1;
          for (int r = 0; r < last.h; ++r) {
            for (int c = 0; c < last.w; ++c) {
              if (std::abs(c - x) <= 80 && std::abs(r - y) <= 80) continue;
              if (channel_diff(last.at(c, r), ref.at(c, r)) <= 24) continue;
              ++stale;
              x0 = std::min(x0, c), y0 = std::min(y0, r), x1 = std::max(x1, c), y1 = std::max(y1, r);
            }
          }
          return stale == 0;
        },
        10, 100);
    if (!clean) {
      if (const char* dir = std::getenv("TW_CONTINUITY_DUMP")) last.save_ppm(std::string(dir) + "/" + name + "-stale.ppm");
      ADD_FAILURE() << stale << " stale pixels 10 s after the effects ended, within " << x0 << "," << y0 << " - " << x1
                    << "," << y1;
    }
  }

  // Where the pointer rests at an edge or corner: two pixels in, or on the sides the art reaches
  // beyond the pointer, as far in as it reaches (nearer, the monitor's edge cuts it off as it
  // does the pointer's own picture).
  struct Spot {
    const char* name;
    int x, y, dx, dy;  // where the pointer rests, and the way back into the open
  };
  std::vector<Spot> edge_spots() const {
    const Reach& r = watch_->reach();
    const int left = std::max(2, r.left + 2), top = std::max(2, r.up + 2);
    const int right = 1277 - std::max(0, r.right - 2), bottom = 797 - std::max(0, r.down - 2);
    return {{"top-left corner", left, top, 1, 1},         {"top edge", 640, top, 0, 1},
            {"top-right corner", right, top, -1, 1},      {"right edge", right, 400, -1, 0},
            {"bottom-right corner", right, bottom, -1, -1}, {"bottom edge", 640, bottom, 0, -1},
            {"bottom-left corner", left, bottom, 1, -1},  {"left edge", left, 400, 1, 0}};
  }

  // The same sweeps for every look: across the middle fast, slowly and diagonally, then to each
  // corner and edge of the monitor, resting there a moment and leaving it fast.
  void sweep_everywhere() {
    constexpr int kSlow = 4, kFast = 20, kDiagonal = 12;
    watch_->expect_whole_art({{0, 0, 1280, 800}});
    hand_->glide(500, 0, kFast);
    hand_->glide(-500, 0, kSlow);
    hand_->glide(300, 250, kDiagonal);
    hand_->glide(-300, -250, kDiagonal);
    for (const Spot& s : edge_spots()) {
      hand_->glide(s.x - hand_->x(), s.y - hand_->y(), kDiagonal);
      watch_->mark(std::string("resting at the ") + s.name);
      hand_->rest(400);
      watch_->mark(std::string("leaving the ") + s.name);
      hand_->glide(s.dx * 320, s.dy * 320, kFast);
    }
  }

  DesktopSession desk_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<Watch> watch_;
  std::unique_ptr<Hand> hand_;
  Art lively_ = kSkin;  // a second look a case tells besides the one it opened with
};

TEST_F(Continuity, PlainSweepsShowTheCursorThroughout) {
  open(kBrand, false);
  if (HasFatalFailure() || IsSkipped()) return;
  for (int sweep = 0; sweep < 3; ++sweep) {
    hand_->glide((sweep % 2 ? -1 : 1) * 600, 0);
    hand_->glide(0, sweep % 2 ? -40 : 40);
  }
  judge("plain sweeps");
}

TEST_F(Continuity, SweepsWithClicksNeverLoseTheCursor) {
  open(kBrand, false);
  if (HasFatalFailure() || IsSkipped()) return;
  for (int sweep = 0; sweep < 3; ++sweep) {
    const int dir = sweep % 2 ? -1 : 1;
    hand_->glide(dir * 200, 0);
    hand_->click();
    hand_->glide(dir * 200, 0);
    hand_->click();
    hand_->glide(dir * 200, 0);
  }
  judge("clicks");
}

// Pixels of the brand pack's band border on screen, away from the pointer (the cursor's art is
// orange too).
int band_border_pixels(Screen& s) {
  ScreenReader reader(s);
  if (!reader.read()) return 0;
  const auto [px, py] = s.pointer();
  int n = 0;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      if (x > px - 40 && x < px + 70 && y > py - 40 && y < py + 70) continue;
      const std::uint32_t c = reader.row(y)[x];
      const int r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
      n += std::abs(r - 0xef) <= 12 && std::abs(g - 0x6c) <= 12 && std::abs(b - 0x00) <= 12;
    }
  }
  return n;
}

TEST_F(Continuity, DragsWithTheSelectionBandNeverLoseTheCursor) {
  open(kBrand, true);
  if (HasFatalFailure() || IsSkipped()) return;
  for (int drag = 0; drag < 2; ++drag) {
    const int dir = drag % 2 ? -1 : 1;
    hand_->press();
    hand_->glide(dir * 300, 0);
    hand_->release();
    hand_->glide(dir * 100, dir * 40);
    hand_->rest(600);  // the band shows after the release, while the pointer rests
    EXPECT_TRUE(wait_until([&] { return band_border_pixels(*screen_) > 300; }, 10)) << "no band after drag " << drag;
    hand_->glide(dir * 200, -dir * 40);
  }
  // The next click takes the band away.
  hand_->click();
  judge("selection band");
}

TEST_F(Continuity, ATrailingSkinNeverLosesTheCursor) {
  open(kSkin, false, "skin-0b8e6a2c-3f41-4d8a-9c1e-5a7b2d9f0e11");
  if (HasFatalFailure() || IsSkipped()) return;
  for (int sweep = 0; sweep < 4; ++sweep) {
    hand_->glide((sweep % 2 ? -1 : 1) * 600, 0);
    hand_->rest(300);
  }
  judge("trail skin");
}

// Every look keeps pace on the same sweeps, whatever it draws besides the cursor: each built-in
// pack (the poop pack's flies circle the cursor and catch up with it) and a skin that is never
// still.
struct PackLook {
  const char* pack;
  Art art;
};
// Named by its pack in the test's name and messages.
void PrintTo(const PackLook& look, std::ostream* out) { *out << look.pack; }
// The packs that draw an arrow at the hotspot beside their picture (orange, poop, zen) are told by
// that arrow (outlined as the brand's), their dot and the picture's parts of the dot's colour,
// full or fading as the look changes; the poop pack's flies' bodies and heads are not (they
// trail the cursor as they catch up with it, and circle it at rest). The gun is outlined in near
// black over a grey body, its dot red; the plain arrow never dims and shows no dot.
const PackLook kPackLooks[] = {
    {"brand", kBrand},
    {"poop", Art{0x1e140a, 0x8a5a2b, false, 0, nullptr, false, {0x23262b, 0x33373d}, true}},
    {"orange", Art{0x1e140a, 0xef6c00, false, 0, nullptr, false, {0, 0}, true}},
    {"gun", Art{0x171a21, 0xc0392b, false}},
    {"zen", Art{0x1e140a, 0x8a6a3a, false, 0, nullptr, false, {0, 0}, true}},
    {"plain", Art{0x1e140a, 0x1e140a}},
};

class EveryPack : public Continuity, public ::testing::WithParamInterface<PackLook> {};

TEST_P(EveryPack, KeepsPaceEverywhere) {
  open(GetParam().art, false, GetParam().pack);
  if (HasFatalFailure() || IsSkipped()) return;
  sweep_everywhere();
  judge(std::string(GetParam().pack) + " everywhere");
}

std::string PackName(const ::testing::TestParamInfo<PackLook>& info) { return info.param.pack; }
INSTANTIATE_TEST_SUITE_P(Continuity, EveryPack, ::testing::ValuesIn(kPackLooks), PackName);

TEST_F(Continuity, ASkinWithMotionsCompanionsAndATrailKeepsPaceEverywhere) {
  open(kSkin, false, "skin-6e4f1a92-8c3d-4b57-a0e6-2d9c7f1b3a58", 1, Look::lively);
  if (HasFatalFailure() || IsSkipped()) return;
  sweep_everywhere();
  judge("lively skin everywhere");
}

// A trail spreads behind every quick move, and the window with it, on the same sweeps.
TEST_F(Continuity, ATrailSkinKeepsPaceEverywhere) {
  open(kSkin, false, "skin-0b8e6a2c-3f41-4d8a-9c1e-5a7b2d9f0e11");
  if (HasFatalFailure() || IsSkipped()) return;
  sweep_everywhere();
  judge("trail skin everywhere");
}

// The first fast sweep after a rest spreads a lively look's companions and trail at once: its
// window must already be the size they need (grown as the pointer set off, it stood still on the
// main thread while it grew). Across the middle at 16 px a frame, each sweep after 3 s of rest.
TEST_F(Continuity, ALivelySkinKeepsPaceOnTheFirstFastSweepAfterARest) {
  open(kSkin, false, "skin-6e4f1a92-8c3d-4b57-a0e6-2d9c7f1b3a58", 1, Look::lively);
  if (HasFatalFailure() || IsSkipped()) return;
  hand_->glide(190 - hand_->x(), 0, 12);
  for (int sweep = 0; sweep < 4; ++sweep) {
    hand_->rest(3000);
    watch_->mark("sweeping after a rest");
    hand_->glide(sweep % 2 ? -829 : 829, sweep % 2 ? 1 : -1, 16);
  }
  judge("lively skin after rests");
}

TEST_F(Continuity, SwitchingTheSpotlightNeverLosesTheCursor) {
  open(kBrand, false);
  if (HasFatalFailure() || IsSkipped()) return;
  hand_->glide(200, 0);
  hand_->chord({"Control_L", "Alt_L", "s"}, "spotlight on");
  hand_->glide(400, 0);
  hand_->rest(500);
  hand_->glide(-300, 0);
  hand_->chord({"Control_L", "Alt_L", "s"}, "spotlight off");
  hand_->glide(-300, 0);
  judge("spotlight");
}

// A monitor's edge cuts what is drawn there. Touched by the pointer (resting a moment two pixels
// in, so the page draws the cursor there), each edge is left at a brisk pace: the whole art must
// be back as soon as it fits, while the pointer keeps moving.
TEST_F(Continuity, TheWholeArtIsBackAsSoonAsItFitsAfterEachEdge) {
  open(kBrand, false);
  if (HasFatalFailure() || IsSkipped()) return;
  watch_->expect_whole_art({{0, 0, 1280, 800}});
  struct Edge {
    const char* name;
    int x, y, dx, dy;  // where the pointer touches it, and the way back into the open
  };
  for (const Edge& e : {Edge{"right", 1277, 400, -1, 0}, Edge{"bottom", 640, 797, 0, -1}, Edge{"left", 2, 400, 1, 0},
                        Edge{"top", 640, 2, 0, 1}}) {
    hand_->glide(e.x - hand_->x(), e.y - hand_->y());
    hand_->rest(300);
    watch_->mark(std::string("leaving the ") + e.name + " edge");
    hand_->glide(e.dx * 320, e.dy * 320);
  }
  judge("edges");
}

// Two monitors side by side: after each crossing, in either direction, the monitor the pointer
// came to draws the whole art as soon as it fits there.
TEST_F(Continuity, TheWholeArtIsBackAsSoonAsItFitsAfterCrossingMonitors) {
  open(kBrand, false, "brand", 2);
  if (HasFatalFailure() || IsSkipped()) return;
  watch_->expect_whole_art({{0, 0, 1280, 800}, {1280, 0, 1280, 800}});
  for (int crossing = 0; crossing < 3; ++crossing) {
    watch_->mark("to the right monitor");
    hand_->glide(1920 - hand_->x(), 0);
    watch_->mark("to the left monitor");
    hand_->glide(640 - hand_->x(), 0);
  }
  judge("crossings");
}

// A square skin with its hotspot in its middle.
constexpr const char* kSquareSkin = "5d2c9e41-7a3b-4f60-8e15-c3b9a0d4f7e2";

// The shortcut picks the next skin while the pointer moves (skins in the order of their ids):
// each is fetched and its picture loaded while the old art stays, so every read shows a cursor.
TEST_F(Continuity, ChangingTheSkinWhileMovingNeverLosesTheCursor) {
  open(kSkin, false, std::string("skin-") + kSquareSkin, 1, Look::square,
       {{"8f1d3a57-2c6e-4b90-a4d8-6e0f2b7c9d13", Look::square}, {"9a7e5c31-0b2d-4f86-b1e9-3d5c7a9f2e04", Look::square},
        {"a3c8e6f0-5d1b-4c27-9e4a-7b2f0d6c8e15", Look::square}});
  if (HasFatalFailure() || IsSkipped()) return;
  for (int change = 0; change < 3; ++change) {
    const int dir = change % 2 ? -1 : 1;
    hand_->glide(dir * 150, 0);
    hand_->chord({"Control_L", "Alt_L", "c"}, "next skin");
    hand_->glide(dir * 300, 0);
  }
  judge("skin change");
}

// The look changes (the shortcut picks the next skin: a lively one, one with a trail, and so on)
// while the pointer rests at a corner or an edge, and just after it left one: every read shows
// a cursor, the old one until the new one is drawn.
TEST_F(Continuity, ChangingTheLookAtAnEdgeOrCornerNeverLosesTheCursor) {
  open(kSkin, false, "skin-1c5e8a20-4b7d-4e39-8f12-6a0d3c9b5e71", 1, Look::lively,
       {{"2d6f9b31-5c8e-4f4a-9023-7b1e4d0c6f82", Look::trail}, {"3e7a0c42-6d9f-4a5b-a134-8c2f5e1d7a93", Look::lively},
        {"4f8b1d53-7e0a-4b6c-b245-9d3a6f2e8b04", Look::trail}});
  if (HasFatalFailure() || IsSkipped()) return;
  const std::vector<Spot> spots = edge_spots();
  for (int change = 0; change < 3; ++change) {
    const Spot& s = spots[static_cast<std::size_t>(change * 3 % spots.size())];
    hand_->glide(s.x - hand_->x(), s.y - hand_->y(), 12);
    hand_->rest(300);
    const bool moving = change == 2;  // the pointer has just left the edge and moves on
    if (moving) hand_->glide(s.dx * 40, s.dy * 40, 20);
    hand_->chord({"Control_L", "Alt_L", "c"}, std::string("next skin at the ") + s.name);
    if (!moving) hand_->rest(600);
    hand_->glide(s.dx * 280, s.dy * 280, 20);
  }
  judge("look changes at the edges");
}

// A skin and the built-in packs take turns while the pointer rests at a corner or an edge, or has
// just left one: the last built-in, a still arrow, to the lively skin (the shortcut picks the
// next look, the built-ins first and then the skins), and the skin to the first built-in. Every
// read shows one cursor or the other. The built-ins in between pass by in the open, unjudged.
// The skin chosen while the pointer rests takes its wider window there, not as the pointer leaves.
TEST_F(Continuity, ChangingBetweenASkinAndAPackAtAnEdgeOrCornerNeverLosesTheCursor) {
  lively_ = kSkin;
  lively_.reference = &desk_.reference();
  Art either = kBrand;
  either.thin_ink = false;  // the skin's square is mostly ink
  either.also = &lively_;
  open(either, false, "brand", 1, Look::trail, {{"6c1f7e25-9a3b-4d08-b6e2-0f4a8c3d5b19", Look::lively}});
  if (HasFatalFailure() || IsSkipped()) return;
  const std::vector<Spot> spots = edge_spots();
  for (int change = 0; change < 12; ++change) {
    // Both ways at corners and at edges.
    const Spot& s = spots[static_cast<std::size_t>(change * 5 / 2) % spots.size()];
    const bool to_pack = change % 2 == 1;
    if (!to_pack) {
      // Through the other built-ins to the plain arrow, in the open.
      hand_->glide(640 - hand_->x(), 400 - hand_->y(), 20);
      watch_->judge_not();
      for (int pack = 0; pack < 5; ++pack) {
        hand_->chord({"Control_L", "Alt_L", "c"}, "next pack");
        hand_->rest(150);
      }
      hand_->rest(1000);
      watch_->judge_again();
    }
    hand_->glide(s.x - hand_->x(), s.y - hand_->y(), 12);
    hand_->rest(300);
    const bool moving = change % 3 == 2;  // the pointer has just left the edge and moves on
    if (moving) hand_->glide(s.dx * 40, s.dy * 40, 20);
    hand_->chord({"Control_L", "Alt_L", "c"}, std::string(to_pack ? "to the pack" : "to the skin") + " at the " + s.name);
    if (!moving) hand_->rest(600);
    hand_->glide(s.dx * 280, s.dy * 280, 20);
  }
  judge("skin and pack changes at the edges");
}

// ---------------------------------------------------------------- the real cursor

// The X server's own cursor as the screen shows it: the framebuffer file (-fbdir) holds the
// cursor image, a screen read leaves it out, so their difference just below and right of the
// pointer is the arrow when it is shown.
class RealCursor {
 public:
  explicit RealCursor(const std::filesystem::path& framebuffer) : fb_(framebuffer) {}
  bool ok() const { return fb_.ok(); }

  // Pixels of the arrow drawn at the pointer (x, y). The server takes its cursor out of the
  // framebuffer while it copies from the screen and puts it back once idle: the file is read a
  // moment after the screen, and again, a little later each time, while the arrow is missing (a
  // server busy with a starting program puts it back later).
  int pixels(const Screen& s, int x, int y) const {
    constexpr int kSide = 20;
    const Shot shown = s.grab(x, y, kSide, kSide);
    int best = 0;
    for (int attempt = 0; attempt < 4 && best < 12; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2 + 3 * attempt));
      int n = 0;
      std::vector<std::uint32_t> row(static_cast<std::size_t>(shown.w));
      for (int r = 0; r < shown.h; ++r) {
        if (!fb_.row(shown.x, shown.y + r, row.data(), row.size())) return -1;
        for (int c = 0; c < shown.w; ++c) {
          // The arrow is black and white; the drawn art, which may animate in between, is neither.
          const std::uint32_t p = row[static_cast<std::size_t>(c)] & 0xffffff;
          const bool arrow = channel_diff(p, 0) <= 6 || channel_diff(p, 0xffffff) <= 6;
          n += arrow && channel_diff(p, shown.at(shown.x + c, shown.y + r)) > 60;
        }
      }
      best = std::max(best, n);
    }
    return best;
  }

 private:
  XvfbFramebuffer fb_;
};

// Reads of the screen near the pointer, each telling whether the real cursor or the drawn one is
// there. The hand keeps moving the mouse slowly (3 px a read, back and forth over 240 px), so a
// picture left standing where the cursor was does not count as a pointer.
class PointerWitness {
 public:
  PointerWitness(Screen& s, const RealCursor& real, Art art) : s_(s), real_(real), art_(art) {}

  struct Read {
    double t;
    bool real, drawn;
  };

  Read read() {
    ++n_;
    s_.step(n_ / 80 % 2 ? -3 : 3, 0);
    const auto [x, y] = s_.pointer();
    Read r{ms_between(t0_, Clock::now()), real_.pixels(s_, x, y) >= 12, false};
    const Shot box = s_.grab(x - 96, y - 96, 192, 192);
    r.drawn = locate(box.x, box.y, box.w, box.h,
                     [&](int row) { return box.px.data() + static_cast<std::size_t>((row - box.y) * box.w); }, art_)
                  .count >= 40;
    reads_.push_back(r);
    return r;
  }

  // Reads until `done` holds for a read (or wait_limit(limit_s)); true when it did.
  bool watch_until(const std::function<bool(const Read&)>& done, double limit_s = 30) {
    return watch(done, Clock::now() + wait_limit(limit_s));
  }
  // Reads for a spell, whatever they show.
  void watch_for(std::chrono::milliseconds spell) { watch([](const Read&) { return false; }, Clock::now() + spell); }

  bool watch(const std::function<bool(const Read&)>& done, Clock::time_point end) {
    auto next = Clock::now();
    while (Clock::now() < end) {
      std::this_thread::sleep_until(next);
      next = std::max(Clock::now(), next + std::chrono::microseconds(12500));
      if (done(read())) return true;
    }
    return false;
  }

  void mark(const std::string& what) { marks_.emplace_back(ms_between(t0_, Clock::now()), what); }
  void forget() { reads_.clear(); }

  // Each stretch of reads with neither cursor that lasts longer than one frame (from its first
  // such read to the next read showing one).
  std::string pointerless() const {
    std::ostringstream out;
    for (std::size_t i = 0; i < reads_.size();) {
      if (reads_[i].real || reads_[i].drawn) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < reads_.size() && !reads_[j].real && !reads_[j].drawn) ++j;
      const double end = j < reads_.size() ? reads_[j].t : reads_.back().t;
      // One frame's gap is allowed; reads come every 12.5 ms or a little later.
      if (j - i > 1 && end - reads_[i].t > 2 * 16.7) {
        std::string after = "at the start";
        for (auto& [mt, what] : marks_) {
          if (mt <= reads_[i].t) after = std::to_string(static_cast<int>(reads_[i].t - mt)) + " ms after " + what;
        }
        out << "  no pointer at all for " << static_cast<int>(end - reads_[i].t) << " ms (" << j - i << " reads), "
            << after << "\n";
      }
      i = j;
    }
    return out.str();
  }
  std::size_t reads() const { return reads_.size(); }

 private:
  Screen& s_;
  const RealCursor& real_;
  Art art_;
  int n_ = 0;
  Clock::time_point t0_ = Clock::now();
  std::vector<Read> reads_;
  std::vector<std::pair<double, std::string>> marks_;
};

class RealCursorHidden : public ::testing::Test {
 protected:
  // The desktop (with or without its compositing manager), the program set to hide the real
  // cursor, and the pointer over the window; the program is not started yet.
  void open(bool with_compositor) {
    const std::string started = desk_.start(with_compositor, true);
    if (started == "Xvfb did not start") GTEST_SKIP() << started;
    ASSERT_EQ(started, "");
    desk_.write_settings(false, true);
    ASSERT_EQ(desk_.open_window(), "");
    screen_ = std::make_unique<Screen>();
    real_ = std::make_unique<RealCursor>(desk_.framebuffer_path());
    ASSERT_TRUE(real_->ok()) << "the framebuffer file cannot be read";
    Art art = kBrand;
    art.reference = &desk_.reference();
    witness_ = std::make_unique<PointerWitness>(*screen_, *real_, art);
    screen_->move_to(400, 300);
    ASSERT_TRUE(witness_->watch_until([](auto& r) { return r.real; }, 10)) << "the X server shows no cursor";
    witness_->forget();
  }

  // Drawn cursor shown and real one hidden in 10 reads in a row.
  bool settled() {
    int run = 0;
    return witness_->watch_until([&](auto& r) { return (run = r.drawn && !r.real ? run + 1 : 0) >= 10; });
  }

  void expect_a_pointer_throughout() {
    const std::string gaps = witness_->pointerless();
    std::printf("[%s] %zu reads\n%s", ::testing::UnitTest::GetInstance()->current_test_info()->name(), witness_->reads(),
                gaps.c_str());
    EXPECT_EQ(gaps, "") << "moments without any pointer";
  }

  DesktopSession desk_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<RealCursor> real_;
  std::unique_ptr<PointerWitness> witness_;
};

TEST_F(RealCursorHidden, AtStartTheRealCursorGoesOnlyOnceTheDrawnOneIsThere) {
  open(true);
  if (HasFatalFailure() || IsSkipped()) return;
  witness_->mark("the start");
  ASSERT_EQ(desk_.launch(), "") << desk_.program_output();
  EXPECT_TRUE(settled()) << "the drawn cursor never replaced the real one";
  expect_a_pointer_throughout();
}

TEST_F(RealCursorHidden, ACompositingManagerComingLateOrRestartingNeverLeavesNoPointer) {
  open(false);
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_EQ(desk_.launch(), "") << desk_.program_output();
  // Without compositing nothing can be drawn: the real cursor must stay (3 s of reads).
  witness_->mark("the start without compositing");
  witness_->watch_for(std::chrono::seconds(3));
  witness_->mark("the compositing manager's start");
  ASSERT_TRUE(desk_.start_compositor());
  EXPECT_TRUE(settled()) << "the drawn cursor never replaced the real one";
  witness_->mark("the compositing manager's end");
  desk_.stop_compositor();
  EXPECT_TRUE(witness_->watch_until([](auto& r) { return r.real; })) << "no real cursor without compositing";
  witness_->mark("the compositing manager's restart");
  ASSERT_TRUE(desk_.start_compositor());
  EXPECT_TRUE(settled()) << "the drawn cursor never came back";
  expect_a_pointer_throughout();
}

// The drawn cursor is on screen only once the compositing manager has painted it, however long
// that takes.
TEST_F(RealCursorHidden, TheRealCursorStaysUntilTheCompositingManagerHasPaintedTheDrawnOne) {
  open(true);
  if (HasFatalFailure() || IsSkipped()) return;
  witness_->mark("the start with the compositing manager frozen");
  desk_.freeze_compositor(true);
  ASSERT_EQ(desk_.launch(), "") << desk_.program_output();
  // Nothing is painted: the real cursor must stay while the program starts and draws its cursor.
  (void)witness_->watch_until([](auto& r) { return !r.real; }, 8);
  witness_->watch_for(std::chrono::milliseconds(300));
  witness_->mark("the compositing manager's thaw");
  desk_.freeze_compositor(false);
  EXPECT_TRUE(settled()) << "the drawn cursor never replaced the real one";
  expect_a_pointer_throughout();
}

TEST_F(RealCursorHidden, AWebProcessThatDiesIsNoticedAndReplacedOnce) {
  open(true);
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_EQ(desk_.launch(), "") << desk_.program_output();
  ASSERT_TRUE(settled()) << "the drawn cursor never replaced the real one";
  witness_->forget();
  const auto web = children_named(desk_.program(), "WebKitWebProces");
  ASSERT_EQ(web.size(), 1u);
  const std::string log_before = read_text(desk_.log_path());
  witness_->mark("the web process's end");
  kill(web[0], SIGKILL);
  EXPECT_TRUE(witness_->watch_until([](auto& r) { return r.real; }, 10)) << "the real cursor did not come back";
  EXPECT_TRUE(settled()) << "the drawn cursor never came back";
  expect_a_pointer_throughout();
  EXPECT_TRUE(wait_until([&] { return children_named(desk_.program(), "WebKitWebProces").size() == 1; }, 10))
      << children_named(desk_.program(), "WebKitWebProces").size() << " web processes after the crash";
  const std::string added = read_text(desk_.log_path()).substr(log_before.size());
  // Other failures of the run (an update check with no network) log lines of their own.
  int warnings = 0;
  std::istringstream lines(added);
  for (std::string line; std::getline(lines, line);) warnings += line.find("[warn]") != std::string::npos &&
                                                                 line.find("网页进程") != std::string::npos;
  EXPECT_EQ(warnings, 1) << "log lines since the crash:\n" << added;
}

}  // namespace
}  // namespace twtest
