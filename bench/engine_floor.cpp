// What the web engine alone costs to show a looping animation: a transparent square window
// holding a bare web view whose page pulses one small dot (transform and opacity only, the
// cheapest animation there is), and nothing else: no pointer, no script, no window moves.
// bench/run measures it like the program, as the floor under the program's figures.
//
// With --look the page draws instead, every frame, what a look that is never still draws while
// the pointer circles (60 steps a second, a turn in 3 s): `companions`, the pack poop's cursor
// with its three flies catching up with it (the renderer's rule, its markup and styles); `trail`,
// a skin's 32-px cursor leaving a 12-px picture every 16 px that fades over 400 ms. The window
// stands still and the cursor circles in it (radius 60 px with companions, 200 px with a trail,
// as wide as the bench's circle): the floor under those looks moving, which the program draws in
// a window of the same size that moves with the pointer.
//
// To tell apart what the program adds to such a look, the floor takes on parts of it:
//   --calls  the UI process hands the page each step of the circle (60 a second) by the call the
//            program's bridge makes (the same function, a batch of one position as JSON text,
//            a reply per call, the next only once the page took the last), and the page draws
//            at the newest position it was given;
//   --shift  the page lays out in monitor pixels (the circle of 200 px round a point of a 1280 x
//            800 monitor) and shifts its single-pixel body each frame so the cursor stays in the
//            middle of the window, as the bridge does for a window that follows the pointer;
//   --move   the UI process moves the window round the circle with each step (gtk_window_move).
//
// Usage: tw_engine_floor [side in px, default 256] [--look companions|trail] [--calls] [--shift] [--move]
//        tw_engine_floor --gtk-only    initialise GTK on the display and exit
//
// The first GTK program on an X server loads a GL driver to choose its visuals and records the
// choice on the root window (GDK_VISUALS); every later one reads it. A desktop session has had
// its first GTK program long before the user starts another; a new Xvfb has not. --gtk-only puts
// the server in the state a session leaves it in.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/deliver_script.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The page's frame loop: `step(t)` places what moves for time t (s), one requestAnimationFrame
// after another, as the renderer's loop runs while such a look moves.
constexpr std::string_view kLoop =
    "<script>const W=window,D=document,R=RADIUS,mid=SIDE/2;"
    "let told=null;const SHIFT=SHIFTED;"
    "window.__twDeliver=(ev,text,ids)=>{const v=JSON.parse(text);if(ev==='qlo:cursor')told={x:v.gx,y:v.gy};};"
    "function circ(t){const a=t*2*Math.PI/3;return{x:mid+Math.cos(a)*R,y:mid+Math.sin(a)*R};}"
    "function pos(t){const p=told||circ(t);if(!SHIFT)return p;"
    "const m={x:p.x+384,y:p.y+144};D.body.style.transform='translate('+(mid-Math.floor(m.x+.5))+'px,'+(mid-Math.floor(m.y+.5))+'px)';return m;}"
    "function frame(ts){step(ts/1000);requestAnimationFrame(frame);}"
    "addEventListener('load',()=>requestAnimationFrame(frame));";

// The pack poop's cursor and flies, as the renderer builds them (pages/packs.js, overlay.css).
constexpr std::string_view kCompanions =
    "</script><style>html,body{margin:0;background:transparent;overflow:hidden}"
    "#c{position:fixed;left:0;top:0;width:48px;height:48px;will-change:transform}"
    "#c .core{position:absolute;inset:0;will-change:opacity}"
    "#c .halo{position:absolute;inset:-6px;border-radius:50%;"
    "background:radial-gradient(circle,rgba(120,80,30,.28),transparent 68%);animation:h 1.8s ease-in-out infinite}"
    "#c .art{position:absolute;inset:0}#c svg{width:100%;height:100%;display:block}"
    "#c .art>svg{filter:drop-shadow(0 3px 5px rgba(0,0,0,.28))}"
    "@keyframes h{0%,100%{transform:scale(.78);opacity:.45}50%{transform:scale(1.28);opacity:.95}}"
    ".f{position:fixed;left:0;top:0;width:20px;height:20px;will-change:transform}"
    ".f svg{width:100%;height:100%;display:block;animation:b .12s steps(2) infinite}"
    "@keyframes b{0%{transform:translateY(0)}100%{transform:translateY(-1px)}}</style>"
    "<div id=c><div class=core><span class=halo></span><div class=art><svg viewBox='0 0 48 48'>"
    "<defs><linearGradient id=g x1=0 y1=0 x2=0 y2=1><stop offset=0 stop-color='#9c6a32'/>"
    "<stop offset=1 stop-color='#5c3a17'/></linearGradient></defs><g fill='url(#g)'>"
    "<ellipse cx=24 cy=39 rx=16 ry=7 /><ellipse cx=24 cy=31 rx=12.5 ry=6.5 /><ellipse cx=24 cy=23.5 rx=8.5 ry=5.5 />"
    "<ellipse cx=24 cy=17.5 rx=4.6 ry=3.8 /></g><circle cx=20 cy=31 r=3.2 fill='#fff'/><circle cx=28 cy=31 r=3.2 fill='#fff'/>"
    "<circle cx=20.6 cy=31.4 r=1.5 fill='#111'/><circle cx=28.6 cy=31.4 r=1.5 fill='#111'/>"
    "<path d='M20 36 q4 3.2 8 0' fill=none stroke='#3a2410' stroke-width=1.5 stroke-linecap=round /></svg></div></div></div>"
    "<script>const fly=\"<svg viewBox='0 0 24 24'><g fill='#c3d6e6' opacity='.85'>"
    "<ellipse cx='7' cy='9' rx='4.6' ry='2.5' transform='rotate(-24 7 9)'/>"
    "<ellipse cx='17' cy='9' rx='4.6' ry='2.5' transform='rotate(24 17 9)'/></g>"
    "<ellipse cx='12' cy='13.5' rx='4' ry='5.5' fill='#23262b'/><circle cx='12' cy='7.6' r='2.7' fill='#33373d'/>"
    "<circle cx='10.9' cy='7.2' r='1' fill='#e6402e'/><circle cx='13.1' cy='7.2' r='1' fill='#e6402e'/></svg>\";"
    "const c=D.getElementById('c'),flies=[];"
    "for(let i=0;i<3;i++){const e=D.createElement('span');e.className='f';e.innerHTML=fly;D.body.append(e);"
    "flies.push({e:e,x:mid,y:mid,phase:i/3*2*Math.PI});}"
    "function step(t){const p=pos(t);c.style.transform='translate3d('+(p.x-4)+'px,'+(p.y-4)+'px,0)';"
    "for(const f of flies){const a=t*3.4+f.phase,gx=p.x+20+Math.cos(a)*24,gy=p.y+20+Math.sin(a)*24*.6;"
    "f.x+=(gx-f.x)*.14;f.y+=(gy-f.y)*.14;"
    "f.e.style.transform='translate3d('+f.x+'px,'+f.y+'px,0) translate(-50%,-50%)';}}</script>";

// A skin's cursor and trail, as the renderer draws them (pages/renderer.js drawTrail).
constexpr std::string_view kTrail =
    "const px=(c)=>{const k=D.createElement('canvas');k.width=k.height=128;const g=k.getContext('2d');"
    "g.fillStyle=c;g.fillRect(0,0,128,128);return k.toDataURL();};"
    "let dot=null,c=null,last=null;"
    "function step(t){if(!c){dot=px('#00ffff');c=D.createElement('img');c.src=px('#ff00ff');"
    "c.style.cssText='position:fixed;left:0;top:0;width:32px;height:32px;will-change:transform';D.body.append(c);}"
    "const p=pos(t);c.style.transform='translate3d('+p.x+'px,'+p.y+'px,0)';"
    "if(last&&Math.hypot(p.x-last.x,p.y-last.y)<16)return;const first=!last;last=p;if(first)return;"
    "const e=D.createElement('img');e.className='skin-trail';e.src=dot;"
    "e.style.cssText='position:fixed;pointer-events:none;width:12px;height:12px;left:'+(p.x-6)+'px;top:'+(p.y-6)+'px';"
    "D.body.insertBefore(e,c);e.animate([{opacity:.8},{opacity:0}],{duration:400,fill:'forwards'}).onfinish=()=>e.remove();}"
    "</script><style>html,body{margin:0;background:transparent;overflow:hidden}</style>";

std::string replaced(std::string s, std::string_view name, const std::string& value) {
  for (auto at = s.find(name); at != std::string::npos; at = s.find(name, at + value.size())) s.replace(at, name.size(), value);
  return s;
}

// --calls and --move: a step of the circle 60 times a second from the UI process.
struct Caller {
  WebKitWebView* view;
  GtkWindow* window;
  bool calls, move;
  int side;
  double radius;
  bool in_flight = false;
};

void call_done(GObject*, GAsyncResult*, gpointer data) { static_cast<Caller*>(data)->in_flight = false; }

gboolean send_step(gpointer data) {
  auto* c = static_cast<Caller*>(data);
  const double t = g_get_monotonic_time() / 1e6, a = t * 2 * G_PI / 3, mid = c->side / 2.0;
  const double x = mid + std::cos(a) * c->radius, y = mid + std::sin(a) * c->radius;
  if (c->move) gtk_window_move(c->window, 300 + static_cast<int>(std::cos(a) * 200), 150 + static_cast<int>(std::sin(a) * 200));
  if (!c->calls || c->in_flight) return G_SOURCE_CONTINUE;
  char payload[160];
  std::snprintf(payload, sizeof payload, "{\\\"x\\\":%.0f,\\\"y\\\":%.0f,\\\"gx\\\":%.3f,\\\"gy\\\":%.3f}", x, y, x, y);
  const std::string events = std::string("[[\"qlo:cursor\",\"") + payload + "\",[5]]]";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "events", g_variant_new_string(events.c_str()));
  g_variant_builder_add(&args, "{sv}", "mw", g_variant_new_int32(1280));
  g_variant_builder_add(&args, "{sv}", "mh", g_variant_new_int32(800));
  GVariant* call_args = g_variant_ref_sink(g_variant_builder_end(&args));
  c->in_flight = true;
  webkit_web_view_call_async_javascript_function(c->view, tw::platform::linux_impl::kDeliverBody, -1, call_args, nullptr, nullptr, nullptr,
                                                 call_done, c);
  g_variant_unref(call_args);
  return G_SOURCE_CONTINUE;
}

std::string page_for(std::string_view look, int side, bool shift) {
  if (look == "companions" || look == "trail") {
    std::string loop = replaced(std::string(kLoop), "RADIUS", look == "trail" || shift ? "200" : "60");
    loop = replaced(loop, "SHIFTED", shift ? "true" : "false");
    return "<!doctype html>" + replaced(loop, "SIDE", std::to_string(side)) +
           std::string(look == "trail" ? kTrail : kCompanions) +
           (shift ? "<style>body{position:absolute;left:0;top:0;width:1px;height:1px;overflow:visible!important}</style>" : "");
  }
  const std::string at = std::to_string(side / 2 - 12) + "px";
  return "<!doctype html><style>html,body{margin:0;background:transparent;overflow:hidden}"
         "#d{position:absolute;left:" + at + ";top:" + at + ";width:24px;height:24px;border-radius:50%;"
         "background:rgba(255,140,0,.6);animation:p 1.8s ease-in-out infinite}"
         "@keyframes p{0%,100%{transform:scale(.8);opacity:.45}50%{transform:scale(1.3);opacity:.95}}"
         "</style><div id=d></div>";
}

}  // namespace

int main(int argc, char** argv) {
  // The engine set up as the program sets it up (software GL without worker threads, unoptimised
  // shaders, page content painted with the CPU on the page's thread, large blocks in mappings of
  // their own).
  setenv("LP_NUM_THREADS", "0", 0);
  setenv("GALLIVM_PERF", "nopt", 0);
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", "0", 0);
  setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=1048576", 0);
  if (argc > 1 && std::string_view(argv[1]) == "--gtk-only") return gtk_init_check(&argc, &argv) ? 0 : 1;
  gtk_init(&argc, &argv);
  int side = 256;
  std::string_view look;
  bool calls = false, shift = false, move = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--look" && i + 1 < argc) look = argv[++i];
    else if (arg == "--calls") calls = true;
    else if (arg == "--shift") shift = true;
    else if (arg == "--move") move = true;
    else side = std::max(32, std::atoi(argv[i]));
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), side, side);
  gtk_window_move(GTK_WINDOW(window), 300, 300);

  // The view's settings as the program makes them.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page_for(look, side, shift).c_str(), "about:blank");
  gtk_widget_show_all(window);
  Caller caller{WEBKIT_WEB_VIEW(view), GTK_WINDOW(window), calls, move, side, look == "trail" || shift ? 200.0 : 60.0};
  if (calls || move) g_timeout_add(16, send_step, &caller);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
