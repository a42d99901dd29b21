// What the web engine alone costs to show a looping animation: a transparent square window
// holding a bare web view whose page pulses one small dot (transform and opacity only, the
// cheapest animation there is), and nothing else: no pointer, no script, no window moves.
// bench/run measures it like the program, as the floor under the program's figures.
//
// Usage: tw_engine_floor [side in px, default 256]
//        tw_engine_floor --gtk-only    initialise GTK on the display and exit
//
// The first GTK program on an X server loads a GL driver to choose its visuals and records the
// choice on the root window (GDK_VISUALS); every later one reads it. A desktop session has had
// its first GTK program long before the user starts another; a new Xvfb has not. --gtk-only puts
// the server in the state a session leaves it in.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  // The engine set up as the program sets it up (software GL without worker threads, unoptimised
  // shaders, page content painted with the CPU on the page's thread, large blocks in mappings of
  // their own).
  setenv("LP_NUM_THREADS", "0", 0);
  setenv("GALLIVM_PERF", "nopt", 0);
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", "0", 0);
  setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072", 0);
  if (argc > 1 && std::string_view(argv[1]) == "--gtk-only") return gtk_init_check(&argc, &argv) ? 0 : 1;
  gtk_init(&argc, &argv);
  const int side = argc > 1 ? std::max(32, std::atoi(argv[1])) : 256;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), side, side);
  gtk_window_move(GTK_WINDOW(window), 300, 300);

  GtkWidget* view = webkit_web_view_new();
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  const std::string at = std::to_string(side / 2 - 12) + "px";
  const std::string page =
      "<!doctype html><style>html,body{margin:0;background:transparent;overflow:hidden}"
      "#d{position:absolute;left:" + at + ";top:" + at + ";width:24px;height:24px;border-radius:50%;"
      "background:rgba(255,140,0,.6);animation:p 1.8s ease-in-out infinite}"
      "@keyframes p{0%,100%{transform:scale(.8);opacity:.45}50%{transform:scale(1.3);opacity:.95}}"
      "</style><div id=d></div>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
  gtk_widget_show_all(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
