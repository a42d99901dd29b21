// Global shortcuts: passive key grabs on the root window of GDK's own connection.
#include "platform/linux/internal.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBstr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstring>

namespace tw::platform::linux_impl {

namespace {

// Only these bits are compared when matching events; the lock bits and any other modifiers in an
// event's state are masked off.
constexpr unsigned kRelevantMods = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
// CapsLock and NumLock must not matter, so every combination is grabbed with each of them.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Alt maps to Mod1 and Super to Mod4.
unsigned x_mods(std::uint8_t m) {
  unsigned x = 0;
  if (m & static_cast<std::uint8_t>(Modifier::shift)) x |= ShiftMask;
  if (m & static_cast<std::uint8_t>(Modifier::ctrl)) x |= ControlMask;
  if (m & static_cast<std::uint8_t>(Modifier::alt)) x |= Mod1Mask;
  if (m & static_cast<std::uint8_t>(Modifier::super)) x |= Mod4Mask;
  return x;
}

// The key code at the key's physical position, found through the keyboard's key names.
unsigned keycode_for(Display* dpy, const std::string& code) {
  const char* want = xkb_key_name(code);
  if (!want) return 0;
  XkbDescPtr xkb = XkbGetMap(dpy, 0, XkbUseCoreKbd);
  if (!xkb) return 0;
  unsigned found = 0;
  if (XkbGetNames(dpy, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names && xkb->names->keys) {
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && !found; ++kc) {
      if (std::strncmp(xkb->names->keys[kc].name, want, XkbKeyNameLength) == 0) found = static_cast<unsigned>(kc);
    }
    for (int i = 0; !found && i < xkb->names->num_key_aliases; ++i) {
      const XkbKeyAliasRec& a = xkb->names->key_aliases[i];
      if (std::strncmp(a.alias, want, XkbKeyNameLength) != 0) continue;
      for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && !found; ++kc) {
        if (std::strncmp(xkb->names->keys[kc].name, a.real, XkbKeyNameLength) == 0) found = static_cast<unsigned>(kc);
      }
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

// A passive grab on the root reports its events on the root, which is what this check selects. It
// returns CONTINUE so that GDK still sees every event.
GdkFilterReturn key_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* e = static_cast<XEvent*>(xevent);
  if (e->type == KeyPress || e->type == KeyRelease) {
    if (e->xkey.window == e->xkey.root) {
      static_cast<LinuxShortcuts*>(data)->key_event(e->xkey.keycode, e->xkey.state, e->type == KeyPress);
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

LinuxShortcuts::LinuxShortcuts(MainLoop& loop, bool have_display) : loop_(loop), have_display_(have_display) {}

Result<ShortcutKey> LinuxShortcuts::parse(const std::string& text) const { return parse_shortcut(text); }

// The X calls use GDK's connection, so the work runs on the main thread. Writing r by reference is
// sound because run_and_wait blocks until it is done.
Result<> LinuxShortcuts::register_shortcut(const std::string& text) {
  Result<> r;
  loop_.run_and_wait([&] { r = do_register(text); });
  return r;
}

Result<> LinuxShortcuts::unregister_shortcut(const std::string& text) {
  Result<> r;
  loop_.run_and_wait([&] { r = do_unregister(text); });
  return r;
}

bool LinuxShortcuts::is_registered(const std::string& text) const {
  std::lock_guard lock(mu_);
  return texts_.contains(text);
}

void LinuxShortcuts::set_handler(std::function<void(const ShortcutKey&, ShortcutState)> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

// Order matters. An invalid text or a missing display fails before anything else, a repeated text
// is refused, and a combination already grabbed only gains a user.
Result<> LinuxShortcuts::do_register(const std::string& text) {
  auto key = parse_shortcut(text);
  if (!key) return std::unexpected(key.error());
  if (!have_display_) return std::unexpected("no display");
  std::lock_guard lock(mu_);
  if (texts_.contains(text)) return std::unexpected("shortcut already registered: " + text);
  for (Grab& g : grabs_) {
    // users counts the texts sharing one grab; do_unregister ungrabs only when it reaches 0.
    if (g.key == *key) {
      // Another text for the same combination ("Ctrl+Alt+R" and "Ctrl+Alt+KeyR").
      ++g.users;
      texts_.emplace(text, *key);
      return {};
    }
  }
  GdkDisplay* gdisplay = gdk_display_get_default();
  Display* dpy = gdk_x11_display_get_xdisplay(gdisplay);
  // Installed once, on the first real grab. Detectable auto-repeat makes a held key send repeated
  // presses without releases in between, and key_event drops those through down.
  if (!filter_installed_) {
    gdk_window_add_filter(nullptr, key_filter, this);
    XkbSetDetectableAutoRepeat(dpy, True, nullptr);
    filter_installed_ = true;
  }
  unsigned keycode = keycode_for(dpy, key->code);
  if (keycode == 0) return std::unexpected("no key " + key->code + " on this keyboard");
  unsigned mods = x_mods(key->modifiers);
  Window root = DefaultRootWindow(dpy);
  std::size_t grabbed = 0;
  int error = 0;
  // Each grab is trapped separately so that the first failure stops the loop. If the third variant
  // fails, grabbed is 2, and variants 0 and 1 are released below. BadAccess means another client
  // holds that combination.
  for (unsigned lock_mods : kLockVariants) {
    gdk_x11_display_error_trap_push(gdisplay);
    XGrabKey(dpy, static_cast<int>(keycode), mods | lock_mods, root, False, GrabModeAsync, GrabModeAsync);
    error = gdk_x11_display_error_trap_pop(gdisplay);
    if (error != 0) break;
    ++grabbed;
  }
  if (error != 0) {
    for (std::size_t i = 0; i < grabbed; ++i) {
      gdk_x11_display_error_trap_push(gdisplay);
      XUngrabKey(dpy, static_cast<int>(keycode), mods | kLockVariants[i], root);
      gdk_x11_display_error_trap_pop_ignored(gdisplay);
    }
    XFlush(dpy);
    return std::unexpected(error == BadAccess ? "the combination is taken by another program: " + text
                                              : "cannot grab " + text);
  }
  grabs_.push_back(Grab{*key, keycode, mods, 1});
  texts_.emplace(text, *key);
  return {};
}

// The text goes first; the grab is released only when no other text for the same combination is
// left.
Result<> LinuxShortcuts::do_unregister(const std::string& text) {
  std::lock_guard lock(mu_);
  auto it = texts_.find(text);
  if (it == texts_.end()) return std::unexpected("shortcut not registered: " + text);
  ShortcutKey key = it->second;
  texts_.erase(it);
  for (auto g = grabs_.begin(); g != grabs_.end(); ++g) {
    if (g->key != key) continue;
    if (--g->users > 0) return {};
    GdkDisplay* gdisplay = gdk_display_get_default();
    Display* dpy = gdk_x11_display_get_xdisplay(gdisplay);
    for (unsigned lock_mods : kLockVariants) {
      gdk_x11_display_error_trap_push(gdisplay);
      XUngrabKey(dpy, static_cast<int>(g->keycode), g->mods | lock_mods, DefaultRootWindow(dpy));
      gdk_x11_display_error_trap_pop_ignored(gdisplay);
    }
    XFlush(dpy);
    grabs_.erase(g);
    return {};
  }
  return {};
}

// Runs from key_filter on the main thread. A release also matches a held grab on key code alone,
// because the modifiers may be let go before the key: pressing Ctrl+Alt+R, then releasing Ctrl and
// then R, still reports R released. The handler is called after the lock is dropped.
void LinuxShortcuts::key_event(unsigned keycode, unsigned state, bool press) {
  std::function<void(const ShortcutKey&, ShortcutState)> handler;
  ShortcutKey key;
  {
    std::lock_guard lock(mu_);
    unsigned mods = state & kRelevantMods;
    Grab* hit = nullptr;
    for (Grab& g : grabs_) {
      if (g.keycode == keycode && (g.mods == mods || (!press && g.down))) {
        hit = &g;
        break;
      }
    }
    if (!hit) return;
    if (press == hit->down) return;  // auto-repeat, or a release we never saw pressed
    hit->down = press;
    key = hit->key;
    handler = handler_;
  }
  if (handler) handler(key, press ? ShortcutState::pressed : ShortcutState::released);
}

}  // namespace tw::platform::linux_impl
