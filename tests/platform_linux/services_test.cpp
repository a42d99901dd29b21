#include "platform/linux/internal.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace tw::platform;
using namespace tw::platform::linux_impl;
namespace fs = std::filesystem;

namespace {

// A private temporary folder, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "twl-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Sets an environment variable for one test.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> old;
  ScopedEnv(const char* n, const std::string& value) : name(n) {
    if (const char* v = std::getenv(n)) old = v;
    setenv(n, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old) {
      setenv(name.c_str(), old->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Turns the default main context until pred holds (or gives up after many turns).
template <typename Pred>
bool spin_until(Pred pred) {
  for (int i = 0; i < 2000 && !pred(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

TEST(SingleInstance, SecondStartHandsOverItsArgumentsAndFolder) {
  TempDir rt;
  chmod(rt.path.c_str(), 0700);
  ScopedEnv env("XDG_RUNTIME_DIR", rt.path.string());
  LinuxMainLoop loop;

  LinuxSingleInstance first(loop, {"/usr/bin/tumblewisp"}, "/first");
  std::vector<std::string> got_args;
  std::string got_cwd;
  auto r1 = first.acquire("com.test.single", [&](std::vector<std::string> a, std::string c) {
    got_args = std::move(a);
    got_cwd = std::move(c);
  });
  ASSERT_TRUE(r1.has_value()) << r1.error();
  EXPECT_TRUE(*r1);
  struct stat st {};
  ASSERT_EQ(lstat((rt.path / "com.test.single.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  LinuxSingleInstance second(loop, {"/usr/bin/tumblewisp", "tumblewisp://skin/x"}, "/second");
  auto r2 = second.acquire("com.test.single", [](auto, auto) {});
  ASSERT_TRUE(r2.has_value()) << r2.error();
  EXPECT_FALSE(*r2);
  ASSERT_TRUE(spin_until([&] { return !got_args.empty(); }));
  EXPECT_EQ(got_args, (std::vector<std::string>{"/usr/bin/tumblewisp", "tumblewisp://skin/x"}));
  EXPECT_EQ(got_cwd, "/second");

  // After release a new start becomes the first instance again.
  first.release();
  LinuxSingleInstance third(loop, {"/usr/bin/tumblewisp"}, "/third");
  auto r3 = third.acquire("com.test.single", [](auto, auto) {});
  ASSERT_TRUE(r3.has_value()) << r3.error();
  EXPECT_TRUE(*r3);
  third.release();
}

TEST(SingleInstance, StaleSocketIsReplacedAndOversizeMessagesAreRefused) {
  TempDir rt;
  chmod(rt.path.c_str(), 0700);
  ScopedEnv env("XDG_RUNTIME_DIR", rt.path.string());
  LinuxMainLoop loop;
  fs::path sock = rt.path / "com.test.stale.sock";
  {
    // Left by an instance that died: bound, never listening.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  LinuxSingleInstance si(loop, {"/bin/t"}, "/");
  int calls = 0;
  auto r = si.acquire("com.test.stale", [&](auto, auto) { ++calls; });
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(*r);

  // A peer that announces more than the bound is cut off without a call.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::uint32_t len = kMaxHandoverBytes + 1;
  ASSERT_EQ(send(fd, &len, sizeof len, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof len));
  char ack = 0;
  EXPECT_LE(recv(fd, &ack, 1, 0), 0);  // closed without an answer
  close(fd);
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(calls, 0);
  si.release();
}

TEST(SingleInstance, RuntimeDirMustBePrivate) {
  TempDir rt;
  chmod(rt.path.c_str(), 0755);
  EXPECT_FALSE(is_private_dir(rt.path, getuid()));
  chmod(rt.path.c_str(), 0700);
  EXPECT_TRUE(is_private_dir(rt.path, getuid()));
  fs::create_directory_symlink(rt.path, rt.path.string() + "-link");
  EXPECT_FALSE(is_private_dir(rt.path.string() + "-link", getuid()));
  fs::remove(rt.path.string() + "-link");
  std::ofstream(rt.path / "file") << "x";
  EXPECT_FALSE(is_private_dir(rt.path / "file", getuid()));
}

TEST(Autostart, WritesQueriesAndRemovesTheLoginEntry) {
  TempDir home;
  ScopedEnv cfg("XDG_CONFIG_HOME", (home.path / "cfg").string());
  LinuxAutostart a("/opt/My Apps/tumblewisp");
  a.configure("Tumblewisp", {"--autostart"});
  EXPECT_EQ(a.is_enabled(), false);
  ASSERT_TRUE(a.enable().has_value());
  EXPECT_EQ(a.is_enabled(), true);
  std::string text = slurp(home.path / "cfg" / "autostart" / "tumblewisp.desktop");
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/tumblewisp\" --autostart\n"), std::string::npos) << text;
  ASSERT_TRUE(a.disable().has_value());
  EXPECT_EQ(a.is_enabled(), false);
  EXPECT_TRUE(a.disable().has_value());  // already off
}

TEST(Autostart, ReportsAFileWhereTheFolderShouldBe) {
  TempDir home;
  ScopedEnv cfg("XDG_CONFIG_HOME", home.path.string());
  std::ofstream(home.path / "autostart") << "not a folder";
  LinuxAutostart a("/bin/t");
  a.configure("Tumblewisp", {"--autostart"});
  EXPECT_FALSE(a.enable().has_value());
}

TEST(DeepLinks, StartLinksAndSecondStartsWithExactlyOneLink) {
  LinuxMainLoop loop;
  LinuxDeepLinks links(loop, {"--autostart", "tumblewisp://skin/a", "https://x"});
  links.set_scheme("tumblewisp");
  EXPECT_EQ(links.start_urls(), std::vector<std::string>{"tumblewisp://skin/a"});
  std::vector<std::string> got;
  links.set_handler([&](const std::string& payload) { got.push_back(payload); });
  links.handle_args({"/bin/t", "tumblewisp://skin/b"});
  links.handle_args({"/bin/t"});
  links.handle_args({"/bin/t", "tumblewisp://skin/c", "tumblewisp://skin/d"});
  links.handle_args({"/bin/t", "--autostart"});
  EXPECT_EQ(got, std::vector<std::string>{R"(["tumblewisp://skin/b"])"});
}

// ---------------------------------------------------------------- updater

std::string b64(const std::string& raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct SigningKey {
  EVP_PKEY* pkey = nullptr;
  std::string key_id = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(pkey); }
  std::string public_text() const {
    unsigned char pk[32];
    size_t n = sizeof pk;
    EVP_PKEY_get_raw_public_key(pkey, pk, &n);
    std::string line = b64("Ed" + key_id + std::string(reinterpret_cast<char*>(pk), 32));
    return b64("tumblewisp key id 0807060504030201\n" + line + "\n");
  }
  std::string sign(const std::string& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(ctx);
    return b64("tumblewisp signature\n" + b64("Ed" + key_id + std::string(reinterpret_cast<char*>(sig), 64)) +
               "\n");
  }
};

TEST(Updater, ChecksDownloadsVerifiesAndReplacesTheExecutable) {
  TempDir dir;
  SigningKey key;
  std::string package = "#!/bin/sh\necho new\n";
  std::ofstream(dir.path / "pkg") << package;
  fs::path target = dir.path / "tumblewisp";
  std::ofstream(target) << "old";
  auto write_manifest = [&](const std::string& version, const std::string& sig) {
    std::ofstream(dir.path / "latest.json", std::ios::trunc)
        << R"({"version":")" << version << R"(","url":"file://)" << (dir.path / "pkg").string()
        << R"(","signature":")" << sig << R"("})";
  };

  LinuxUpdater up(target.string());
  EXPECT_FALSE(up.configure("file://" + (dir.path / "latest.json").string(), "bad key", "0.9.4").has_value());
  ASSERT_TRUE(up.configure("file://" + (dir.path / "latest.json").string(), key.public_text(), "0.9.4").has_value());

  write_manifest("0.9.4", key.sign(package));
  auto none = up.check();
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());

  // A signature over other bytes: refused, the executable stays as it was.
  write_manifest("0.9.5", key.sign("something else"));
  auto offered = up.check();
  ASSERT_TRUE(offered.has_value() && offered->has_value());
  EXPECT_FALSE(up.download_and_install(**offered, {}).has_value());
  EXPECT_EQ(slurp(target), "old");

  // Another key: refused too.
  SigningKey other;
  write_manifest("0.9.5", other.sign(package));
  offered = up.check();
  ASSERT_TRUE(offered.has_value() && offered->has_value());
  EXPECT_FALSE(up.download_and_install(**offered, {}).has_value());
  EXPECT_EQ(slurp(target), "old");

  write_manifest("0.9.5", key.sign(package));
  offered = up.check();
  ASSERT_TRUE(offered.has_value() && offered->has_value());
  EXPECT_EQ((*offered)->version, "0.9.5");
  auto installed = up.download_and_install(**offered, {});
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(slurp(target), package);
  EXPECT_TRUE((fs::status(target).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 3);  // no leftovers
}

TEST(Updater, ReportsUnreachableAndMalformedManifests) {
  TempDir dir;
  SigningKey key;
  LinuxUpdater up((dir.path / "t").string());
  ASSERT_TRUE(up.configure("file://" + (dir.path / "missing.json").string(), key.public_text(), "0.9.4").has_value());
  EXPECT_FALSE(up.check().has_value());
  std::ofstream(dir.path / "missing.json") << "<html>";
  auto r = up.check();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("JSON"), std::string::npos) << r.error();
}

}  // namespace

namespace {

// The installed desktop entry quotes its Exec the same way as the login entry.
TEST(InstalledEntry, RegistersTheLinkSchemeWithAQuotedExec) {
  TempDir dir;
  fs::path packaging = fs::path(TW_TEST_SUPPORT_DIR) / ".." / ".." / "packaging";
  for (const std::string exe : {"/usr/bin/tumblewisp", "/opt/My $Apps/100%/tumble\"wisp"}) {
    fs::path out = dir.path / "tumblewisp.desktop";
    std::string cmd = "cmake '-DTW_EXE=" + exe + "' '-DTW_ENTRY_IN=" + (packaging / "tumblewisp.desktop.in").string() +
                      "' '-DTW_ENTRY_OUT=" + out.string() + "' -P '" + (packaging / "desktop_entry.cmake").string() +
                      "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string text = slurp(out);
    std::string quoted = desktop_exec_value({exe});
    if (quoted.front() != '"') quoted = "\"" + quoted + "\"";  // the installed entry always quotes
    EXPECT_NE(text.find("\nExec=" + quoted + " %u\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/tumblewisp;\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=tumblewisp\n"), std::string::npos);
  }
}

}  // namespace

namespace {

TEST(Dialogs, WithoutADisplayTheErrorBoxGoesToStandardError) {
  LinuxMainLoop loop;
  LinuxDialogs dialogs(loop, false);
  testing::internal::CaptureStderr();
  dialogs.error_box("Tumblewisp 启动失败", "启动失败:no display");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Tumblewisp 启动失败"), std::string::npos);
  EXPECT_NE(err.find("启动失败:no display"), std::string::npos);
}

}  // namespace
