// Build-time tool: renders the application icon at 32 x 32 and writes it as 8-bit RGBA rows into
// a C++ source that defines tw::shell::kDefaultWindowIcon.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ICON OUT.cpp\n", argv[0]);
    return 2;
  }
  constexpr int kSide = 32;
  GError* err = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_scale(argv[1], kSide, kSide, FALSE, &err);
  if (!loaded) {
    std::fprintf(stderr, "%s: %s\n", argv[1], err->message);
    return 1;
  }
  GdkPixbuf* icon = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  const guchar* pixels = gdk_pixbuf_read_pixels(icon);
  int stride = gdk_pixbuf_get_rowstride(icon);
  std::ofstream out(argv[2], std::ios::trunc);
  out << "// Generated from the application icon; do not edit.\n#include \"shell/app_config.hpp\"\n\n"
         "namespace tw::shell {\nconst std::uint8_t kDefaultWindowIcon[kDefaultWindowIconSide * kDefaultWindowIconSide * 4] = {";
  for (int y = 0; y < kSide; ++y) {
    out << "\n   ";
    for (int i = 0; i < kSide * 4; ++i) out << ' ' << static_cast<int>(pixels[y * stride + i]) << ',';
  }
  out << "\n};\n}  // namespace tw::shell\n";
  g_object_unref(icon);
  g_object_unref(loaded);
  return out ? 0 : 1;
}
