// Many skins through the background sync of the real program (run through bench/skins-sync).
// It serves N valid skins of about 28 KB from a scripted skin service on 127.0.0.1:PORT (the
// origin the program was built with), then:
//   1. starts the program with no skins and its settings window open, and waits until it rests;
//   2. switches the sync on (skin-agent.json) and follows the memory (PSS) of the main process
//      and its web processes until the service has been told of every skin;
//   3. follows the CPU of the program's processes until it is back at rest;
//   4. starts the program again with the N skins stored and measures it at rest.
// Other scenarios (--scenario):
//   phrases   N skins (2,000 by default) whose downloads answer 404 with a 98,000-byte status
//             phrase: the main process's memory and CPU over --timeout seconds (60).
//   failing   N skins (300) of about 1.39 MB, each with one broken image: downloads, bytes served
//             and CPU over --timeout seconds (90).
//   revisions as failing, but every list answer names each skin at a new revision.
//   misbehaving  every way a service can fail at once over --timeout seconds (300): each list
//             padded to the 1 MiB the program reads, naming a broken skin every other pass and
//             100 new skins a pass whose bodies end one byte short; all the service sent.
//   cap       N skins (1,000) of the largest valid size stored in the skins folder: start -> settings
//             window and memory at rest without them, with them (the first start, which checks
//             every file, and the next, which trusts the kept checks), then the memory after a
//             round of updates of every skin.
// Everything goes to HOME and the XDG folders of the environment the script set up.
//
//   tw_skin_sync_bench --exe PATH --port PORT [--scenario sync|phrases|failing|revisions|misbehaving|cap] [--skins N]
//                      [--limit-mib M] [--timeout S]
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_tree.hpp"
#include "skins/fake_service.hpp"
#include "skins/skin_fixture.hpp"
#include "skins/sync.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Stat {
  int ppid = 0;
  double cpu = 0;
};

bool stat_of(int pid, Stat& out) {
  const std::string line = read_all("/proc/" + std::to_string(pid) + "/stat");
  const auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 4) out.ppid = std::stoi(field);
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  out.cpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return true;
}

std::vector<int> process_tree(int root) {
  std::map<int, int> parent;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    const int pid = std::atoi(e->d_name);
    Stat s;
    if (pid > 0 && stat_of(pid, s)) parent[pid] = s.ppid;
  }
  closedir(d);
  return twbench::descendants_and_self(root, parent);
}

// field: "Pss:" for all of it, "Pss_Anon:" for the process's own memory (the file-backed part
// is shared with every other process that maps the same libraries, so it moves with them).
double pss_mib(int pid, const std::string& field = "Pss:") {
  std::istringstream in(read_all("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  double kib = 0;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) kib += std::stod(line.substr(field.size()));
  }
  return kib / 1024.0;
}

double anon_mib(int pid) { return pss_mib(pid, "Pss_Anon:"); }

struct Memory {
  double main = 0, web = 0;
  double sum() const { return main + web; }
};

Memory memory_of(int app) {
  Memory m;
  for (int pid : process_tree(app)) {
    if (pid == app) {
      m.main += pss_mib(pid);
    } else if (read_all("/proc/" + std::to_string(pid) + "/comm").starts_with("WebKitWebProc")) {
      m.web += pss_mib(pid);
    }
  }
  return m;
}

double tree_cpu(int app) {
  double cpu = 0;
  for (int pid : process_tree(app)) {
    Stat s;
    if (stat_of(pid, s)) cpu += s.cpu;
  }
  return cpu;
}

// Shares of one core of the main process and of the web processes over the next seconds.
std::pair<double, double> cpu_by_role(int app, double seconds) {
  auto split = [app] {
    double main = 0, web = 0;
    for (int pid : process_tree(app)) {
      Stat s;
      if (!stat_of(pid, s)) continue;
      if (pid == app) main += s.cpu;
      else if (read_all("/proc/" + std::to_string(pid) + "/comm").starts_with("WebKitWebProc")) web += s.cpu;
    }
    return std::make_pair(main, web);
  };
  const auto before = split();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto after = split();
  const double wall = since(t0);
  return {(after.first - before.first) / wall, (after.second - before.second) / wall};
}

// Share of one core over the next seconds.
double cpu_share(int app, double seconds) {
  const double before = tree_cpu(app);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return (tree_cpu(app) - before) / since(t0);
}

fs::path config_dir() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  return fs::path(x ? x : (std::string(std::getenv("HOME")) + "/.config")) / "com.tumblewisp.desktop";
}

int start_program(const std::string& exe) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The program's own output would mix with the figures.
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void stop_program(int pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool alive(int pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// Waits until the program's processes use less than a tenth of a core over two seconds in a
// row (at most limit seconds); the time it took.
double wait_for_rest(int app, double limit) {
  const auto t0 = Clock::now();
  int quiet = 0;
  while (since(t0) < limit && alive(app)) {
    quiet = cpu_share(app, 1.0) < 0.10 ? quiet + 1 : 0;
    if (quiet >= 2) break;
  }
  return since(t0);
}

std::string uuid_of(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "5b0c%04x-1a2b-4c3d-8e4f-%012x", i & 0xffff, i);
  return text;
}

// A 128 x 128 picture whose top rows are noise (about 12 KB of base64, as a drawn image is).
std::string noisy_png(std::mt19937& random) {
  return tw::test::png_base64(tw::test::rgba_png(128, 128, [&random](std::uint32_t y, std::vector<std::uint8_t>& row) {
    for (std::size_t x = 0; x < row.size(); ++x)
      row[x] = y < 18 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(x + y);
  }));
}

struct Options {
  std::string scenario = "sync";
  std::string exe;
  int port = 0;
  int skins = 1000;
  double limit_mib = 3000;
  double timeout = 300;
};


// The scripted service on the port the program was built for; nothing when it is taken.
std::unique_ptr<tw::test::FakeService> open_service(int port) {
  try {
    return std::make_unique<tw::test::FakeService>(port);
  } catch (const std::exception&) {
    std::printf("  port %d is taken: run again (a new port is chosen)\n", port);
    return nullptr;
  }
}

// A 128 x 128 noise picture padded with a text chunk to about pad bytes of PNG.
std::vector<std::uint8_t> padded_noise_png(std::mt19937& random, std::size_t pad) {
  auto png = tw::test::rgba_png(128, 128, [&random](std::uint32_t, std::vector<std::uint8_t>& row) {
    for (auto& b : row) b = static_cast<std::uint8_t>(random());
  });
  if (png.size() < pad) {
    std::vector<std::uint8_t> text(pad - png.size(), 'x');
    text[0] = 'p';
    text[1] = 0;  // keyword "p", then the padding as its text
    png = tw::test::insert_before(std::move(png), "IDAT", tw::test::make_chunk("tEXt", text));
  }
  return png;
}

// A skin of nearly the largest size a download may have: twelve images of about 115,000
// characters each. broken: the last one keeps only half of its image data.
std::string largest_skin_body(std::mt19937& random, const std::string& name, bool broken) {
  auto bundle = tw::test::valid_bundle(name);
  for (int i = 0; i < 12; ++i) {
    char asset[32];
    std::snprintf(asset, sizeof asset, "assets/%c.png", 'a' + i);
    auto png = padded_noise_png(random, 86'000);
    if (broken && i == 11) png = tw::test::short_image_data(png);
    bundle["images"][asset] = tw::test::png_base64(png);
  }
  return bundle.dump();
}

std::string version_record(const std::string& id, int revision, const std::string& digest, int received) {
  return R"({"id":")" + id + R"(","revision":)" + std::to_string(revision) + R"(,"digest":")" + digest +
         R"(","received":)" + std::to_string(received) + "}";
}

bool settings_window_shown() {
  FILE* p = popen("xdotool search --onlyvisible --name 'Tumblewisp 设置' 2>/dev/null", "r");
  if (!p) return false;
  char line[64];
  const bool found = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  return found;
}

// Starts the program and waits for its settings window (at most limit seconds); the time it took.
double start_until_settings(int& app, const std::string& exe, double limit) {
  const auto t0 = Clock::now();
  app = start_program(exe);
  while (since(t0) < limit && alive(app)) {
    if (settings_window_shown()) return since(t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// The main process's CPU time in seconds.
double main_cpu(int app) {
  Stat s;
  return stat_of(app, s) ? s.cpu : 0;
}

// Follows the main process for seconds: peak and last PSS, CPU share.
void follow_main(int app, double seconds, const char* what) {
  const auto t0 = Clock::now();
  const double cpu0 = main_cpu(app);
  double peak = 0, last = 0;
  while (since(t0) < seconds && alive(app)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    last = pss_mib(app);
    peak = std::max(peak, last);
  }
  std::printf("  %-58s %10.0f / %.0f\n", (std::string(what) + ": main PSS peak / at the end (MiB)").c_str(), peak, last);
  std::printf("  %-58s %10.1f %% of a core\n", (std::string(what) + ": main process CPU").c_str(),
              100 * (main_cpu(app) - cpu0) / since(t0));
}

int run_scenario(const Options& given) {
  Options o = given;
  const bool phrases = o.scenario == "phrases", revisions = o.scenario == "revisions",
             failing = o.scenario == "failing" || revisions, cap = o.scenario == "cap",
             misbehaving = o.scenario == "misbehaving";
  if (!phrases && !failing && !cap && !misbehaving) {
    std::fprintf(stderr, "unknown scenario %s\n", o.scenario.c_str());
    return 2;
  }
  auto service = open_service(o.port);
  if (!service) return 3;
  const fs::path agent = config_dir() / "skin-agent.json";
  const fs::path skins = config_dir() / "skins";
  fs::remove(agent);
  std::mt19937 random(11);
  std::atomic<long> gets{0}, lists{0}, acked{0};
  std::atomic<long long> served{0};

  if (misbehaving) {
    const double seconds = o.timeout;
    const std::string broken = largest_skin_body(random, "皮肤", true);
    const std::string broken_id = uuid_of(0);
    tw::test::FakeReply short_body{200, std::nullopt, largest_skin_body(random, "皮肤", false)};
    short_body.short_by = 1;
    const std::string short_digest = tw::skins::sha256_hex(short_body.body);
    service->on("GET /skins/v1/get/" + broken_id, [&gets, &broken](const tw::test::FakeRequest&) {
      ++gets;
      return tw::test::FakeReply{200, std::nullopt, broken};
    });
    service->otherwise([&gets, &short_body](const tw::test::FakeRequest&) {
      ++gets;
      return short_body;
    });
    service->on("GET /skins/v1/list", [&](const tw::test::FakeRequest&) {
      const long pass = ++lists;
      std::string list = "[";
      if (pass % 2) list += version_record(broken_id, 1, tw::skins::sha256_hex(broken), 1) + ",";
      for (int i = 0; i < 100; ++i)
        list += version_record(uuid_of(static_cast<int>(pass) * 100 + i + 1), 1, short_digest, 1) + ",";
      list.back() = ']';
      list.insert(1, tw::skins::kMaxListBytes - list.size(), ' ');
      return tw::test::FakeReply{200, std::nullopt, list};
    });
    int app = start_program(o.exe);
    wait_for_rest(app, 60);
    const std::size_t before = service->bytes_sent();
    const auto t0 = Clock::now();
    std::ofstream(agent) << "{}";
    follow_main(app, seconds, "a service failing in every way");
    const double took = since(t0);
    const double sent = static_cast<double>(service->bytes_sent() - before);
    std::printf("  %-58s %10ld / %ld\n", "list requests (passes) / downloads", lists.load(), gets.load());
    std::printf("  %-58s %10.3f in %.0f s\n", "bytes served (GB)", sent / 1e9, took);
    stop_program(app);
    return 0;
  }

  if (phrases || failing) {
    const int n = o.skins == 1000 ? (phrases ? 2000 : 300) : o.skins;
    const double seconds = o.timeout == 300 ? (phrases ? 60 : 90) : o.timeout;
    std::map<std::string, std::string> bodies;
    std::vector<std::pair<std::string, std::string>> listed;  // id, digest
    for (int i = 0; i < n; ++i) {
      const std::string id = uuid_of(i);
      std::string digest(64, 'a');
      if (failing) {
        std::string body = largest_skin_body(random, "皮肤 " + std::to_string(i), true);
        digest = tw::skins::sha256_hex(body);
        bodies[id] = std::move(body);
      }
      listed.emplace_back(id, digest);
    }
    auto list_at = [&listed](std::uint64_t revision) {
      std::string list = "[";
      for (std::size_t i = 0; i < listed.size(); ++i)
        list += std::string(i ? "," : "") + version_record(listed[i].first, static_cast<int>(revision), listed[i].second, 0);
      return list + "]";
    };
    const std::string list = list_at(1);
    // A phrase of bytes outside ASCII, each of which the failure text writes as four characters.
    const std::string phrase(98'000, '\xe9');
    for (int i = 0; i < n; ++i) {
      const std::string id = uuid_of(i);
      const std::string* body = failing ? &bodies[id] : nullptr;
      service->on("GET /skins/v1/get/" + id, [&gets, &served, body, &phrase](const tw::test::FakeRequest&) {
        ++gets;
        if (!body) return tw::test::FakeReply{404, phrase, ""};
        served += static_cast<long long>(body->size());
        return tw::test::FakeReply{200, std::nullopt, *body};
      });
    }
    service->on("GET /skins/v1/list", [&lists, list, list_at, revisions](const tw::test::FakeRequest&) {
      const long pass = ++lists;
      return tw::test::FakeReply{200, std::nullopt, revisions ? list_at(static_cast<std::uint64_t>(pass)) : list};
    });
    std::printf("  %-58s %10d%s\n", "skins listed", n, revisions ? " (a new revision every pass)" : "");
    int app = start_program(o.exe);
    wait_for_rest(app, 60);
    std::printf("  %-58s %10.0f\n", "main PSS at rest before the sync (MiB)", pss_mib(app));
    std::ofstream(agent) << "{}";
    follow_main(app, seconds, phrases ? "404 with long phrases" : "skins with a broken image");
    std::printf("  %-58s %10ld / %ld\n", "list requests (passes) / downloads", lists.load(), gets.load());
    std::printf("  %-58s %10.2f\n", "bytes served (GB)", static_cast<double>(served.load()) / 1e9);
    stop_program(app);
    return 0;
  }

  // cap: the skins written straight into the skins folder.
  const int n = o.skins;
  std::vector<std::string> ids, digests;
  std::map<std::string, std::string> bodies;
  std::size_t total = 0;
  for (int i = 0; i < n; ++i) {
    const std::string id = uuid_of(i);
    std::string body = largest_skin_body(random, "皮肤 " + std::to_string(i), false);
    digests.push_back(tw::skins::sha256_hex(body));
    total += body.size();
    ids.push_back(id);
    bodies[id] = std::move(body);
  }
  std::printf("  %-58s %10d\n", "skins stored", n);
  std::printf("  %-58s %10.3f\n", "mean skin body (MB)", static_cast<double>(total) / n / 1e6);

  int app = 0;
  double shown = start_until_settings(app, o.exe, 60);
  wait_for_rest(app, 60);
  const double empty_main = pss_mib(app), empty_anon = anon_mib(app);
  std::printf("  %-58s %10.2f\n", "start -> settings window, no skins (s)", shown);
  std::printf("  %-58s %10.0f (anonymous %.0f)\n", "main PSS at rest, no skins (MiB)", empty_main, empty_anon);
  stop_program(app);

  fs::create_directories(skins);
  for (int i = 0; i < n; ++i) {
    tw::skins::Entry entry{{ids[i], 1, digests[i], 1}, nlohmann::json::parse(bodies[ids[i]])};
    std::ofstream(skins / (ids[i] + ".json"), std::ios::binary) << tw::skins::serialize_entry(entry);
  }
  // The first start checks every file and keeps the checks; the second takes them from there.
  shown = start_until_settings(app, o.exe, 120);
  std::printf("  %-58s %10.2f\n", "start -> settings window, skins stored, first start (s)", shown);
  wait_for_rest(app, 120);
  std::printf("  %-58s %10.0f\n", "main PSS at rest, skins stored, first start (MiB)", pss_mib(app));
  std::printf("  %-58s %10.1f\n", "main process CPU, first start to rest (s)", main_cpu(app));
  stop_program(app);
  shown = start_until_settings(app, o.exe, 120);
  const auto t0 = Clock::now();
  std::printf("  %-58s %10.2f\n", "start -> settings window, skins stored, next start (s)", shown);
  wait_for_rest(app, 120);
  const double stored_main = pss_mib(app), stored_anon = anon_mib(app);
  std::printf("  %-58s %10.0f (%.2f x no skins); anonymous %.0f (%.2f x)\n",
              "main PSS at rest, skins stored, next start (MiB)", stored_main, stored_main / empty_main, stored_anon,
              stored_anon / empty_anon);
  while (since(t0) < 60 && alive(app)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("  %-58s %10.1f\n", "main process CPU in the first minute (s)", main_cpu(app));

  // A round of updates: every skin listed with a new revision of the same body.
  std::string list = "[", received = "[";
  for (int i = 0; i < n; ++i) {
    list += std::string(i ? "," : "") + version_record(ids[i], 2, digests[i], 1);
    received += std::string(i ? "," : "") + version_record(ids[i], 2, digests[i], 2);
    const std::string* body = &bodies[ids[i]];
    service->on("GET /skins/v1/get/" + ids[i], [body](const tw::test::FakeRequest&) {
      return tw::test::FakeReply{200, std::nullopt, *body};
    });
  }
  list += "]";
  received += "]";
  service->on("GET /skins/v1/list", [&acked, n, list, received](const tw::test::FakeRequest&) {
    return tw::test::FakeReply{200, std::nullopt, acked.load() >= n ? received : list};
  });
  service->on("POST /skins/v1/received", [&acked](const tw::test::FakeRequest&) {
    ++acked;
    return tw::test::FakeReply{200, std::nullopt, ""};
  });
  std::ofstream(agent) << "{}";
  const auto t1 = Clock::now();
  double peak = 0;
  while (acked.load() < n && since(t1) < o.timeout && alive(app)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    peak = std::max(peak, pss_mib(app));
  }
  std::printf("  %-58s %10.1f (%ld of %d)\n", "round of updates: sync time (s)", since(t1), acked.load(), n);
  wait_for_rest(app, 60);
  const double after = pss_mib(app), after_anon = anon_mib(app);
  std::printf("  %-58s %10.0f / %.0f (%.2f x no skins); anonymous after %.0f (%.2f x)\n",
              "main PSS peak during / at rest after the updates (MiB)", peak, after, after / empty_main, after_anon,
              after_anon / empty_anon);
  stop_program(app);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--exe") o.exe = argv[i + 1];
    else if (a == "--port") o.port = std::atoi(argv[i + 1]);
    else if (a == "--scenario") o.scenario = argv[i + 1];
    else if (a == "--skins") o.skins = std::atoi(argv[i + 1]);
    else if (a == "--limit-mib") o.limit_mib = std::atof(argv[i + 1]);
    else if (a == "--timeout") o.timeout = std::atof(argv[i + 1]);
  }
  if (o.exe.empty() || o.port <= 0) {
    std::fprintf(stderr, "usage: tw_skin_sync_bench --exe PATH --port PORT [--skins N] [--limit-mib M] [--timeout S]\n");
    return 2;
  }

  setvbuf(stdout, nullptr, _IOLBF, 0);  // nothing buffered is copied into the program's process
  if (o.scenario != "sync") return run_scenario(o);
  // Skins that differ in name and in two of their images.
  auto service = open_service(o.port);
  if (!service) return 3;
  std::atomic<int> acked{0};
  std::mt19937 random(7);
  std::string list = "[";
  std::size_t bytes = 0;
  for (int i = 0; i < o.skins; ++i) {
    auto bundle = tw::test::valid_bundle("皮肤 " + std::to_string(i));
    // An unreferenced image is allowed; with the layer's own it makes the body about the size
    // of a real skin.
    bundle["images"]["assets/a.png"] = noisy_png(random);
    bundle["images"]["assets/c.png"] = noisy_png(random);
    std::string body = bundle.dump();
    const std::string id = uuid_of(i);
    const std::string digest = tw::skins::sha256_hex(body);
    bytes += body.size();
    list += std::string(i ? "," : "") + R"({"id":")" + id + R"(","revision":1,"digest":")" + digest + R"(","received":0})";
    service->on("GET /skins/v1/get/" + id, tw::test::FakeReply{200, std::nullopt, std::move(body)});
  }
  list += "]";
  // Once every skin is acknowledged the service lists them as received, as a real one does.
  std::string received = list;
  for (std::size_t at = 0; (at = received.find(R"("received":0)", at)) != std::string::npos;) received[at += 11] = '1';
  service->on("GET /skins/v1/list", [&acked, &o, list, received](const tw::test::FakeRequest&) {
    return tw::test::FakeReply{200, std::nullopt, acked.load() >= o.skins ? received : list};
  });
  service->on("POST /skins/v1/received", [&acked](const tw::test::FakeRequest&) {
    ++acked;
    return tw::test::FakeReply{200, std::nullopt, ""};
  });
  std::printf("  %-58s %10d\n", "skins listed", o.skins);
  std::printf("  %-58s %10.1f\n", "mean skin body (KB)", static_cast<double>(bytes) / o.skins / 1000.0);

  const fs::path agent = config_dir() / "skin-agent.json";
  fs::remove(agent);

  // 1. No skins, at rest.
  int app = start_program(o.exe);
  double waited = wait_for_rest(app, 60);
  if (!alive(app)) {
    std::printf("  the program ended at start\n");
    return 1;
  }
  std::printf("  %-58s %10.1f\n", "start -> at rest, no skins (s)", waited);
  const auto [rest_main_cpu, rest_web_cpu] = cpu_by_role(app, 5.0);
  const double rest_cpu = cpu_share(app, 3.0);
  std::printf("  %-58s %10.1f + %.1f %% of a core\n", "CPU at rest, no skins: main + web", 100 * rest_main_cpu,
              100 * rest_web_cpu);
  const Memory empty = memory_of(app);
  std::printf("  %-58s %10.1f %% of a core\n", "CPU at rest, no skins", 100 * rest_cpu);
  std::printf("  %-58s %10.0f + %.0f\n", "memory at rest, no skins: main + web (PSS MiB)", empty.main, empty.web);

  // 2. The sync.
  std::ofstream(agent) << "{}";
  const auto t0 = Clock::now();
  Memory peak;
  bool over = false;
  while (acked.load() < o.skins && since(t0) < o.timeout && alive(app)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const Memory m = memory_of(app);
    if (m.sum() > peak.sum()) peak = m;
    if (m.sum() > o.limit_mib) {
      over = true;
      break;
    }
  }
  const double sync_s = since(t0);
  const int done = acked.load();
  if (done < o.skins) {
    std::printf("  sync stopped after %.1f s with %d of %d skins (%s)\n", sync_s, done, o.skins,
                over ? "memory over the limit" : alive(app) ? "time limit" : "the program ended");
  } else {
    std::printf("  %-58s %10.1f\n", "sync: switched on -> last skin acknowledged (s)", sync_s);
  }
  std::printf("  %-58s %10.0f + %.0f\n", "memory peak during the sync: main + web (PSS MiB)", peak.main, peak.web);

  // 3. Back to rest.
  if (alive(app) && !over) {
    const auto t1 = Clock::now();
    double back = -1;
    std::string trace;
    while (since(t1) < 30) {
      const double share = cpu_share(app, 0.5);
      char piece[16];
      std::snprintf(piece, sizeof piece, " %.0f", 100 * share);
      if (since(t1) <= 10.5) trace += piece;
      if (back < 0 && share <= rest_cpu + 0.05) back = since(t1);
      if (back >= 0 && since(t1) > 10.5) break;
    }
    std::printf("  %-58s %10.1f\n", "sync end -> CPU back at rest (s, 0.5 s windows)", back);
    std::printf("  CPU %% of a core per 0.5 s after the sync:%s\n", trace.c_str());
    const auto [after_main_cpu, after_web_cpu] = cpu_by_role(app, 5.0);
    std::printf("  %-58s %10.1f + %.1f %% of a core\n", "CPU 10-15 s after the sync: main + web", 100 * after_main_cpu,
                100 * after_web_cpu);
    const Memory after = memory_of(app);
    std::printf("  %-58s %10.0f + %.0f\n", "memory 15 s after the sync: main + web (PSS MiB)", after.main, after.web);
  }
  stop_program(app);
  if (done < o.skins) return 0;

  // 4. The same skins stored, at rest, without the sync.
  fs::remove(agent);
  const auto t2 = Clock::now();
  app = start_program(o.exe);
  waited = wait_for_rest(app, 120);
  if (!alive(app)) {
    std::printf("  the program ended at start with the skins stored\n");
    return 1;
  }
  std::printf("  %-58s %10.1f\n", "start -> at rest, skins stored (s)", since(t2));
  for (int i = 0; i < 3; ++i) {
    const auto [main_cpu, web_cpu] = cpu_by_role(app, 5.0);
    std::printf("  %-58s %10.1f + %.1f %% of a core\n",
                ("CPU at rest, skins stored, " + std::to_string(5 * i) + "-" + std::to_string(5 * i + 5) + " s: main + web").c_str(),
                100 * main_cpu, 100 * web_cpu);
  }
  const Memory stored = memory_of(app);
  std::printf("  %-58s %10.0f + %.0f\n", "memory at rest, skins stored: main + web (PSS MiB)", stored.main, stored.web);
  std::printf("  %-58s %10.2f\n", "peak during the sync / at rest with the skins stored", peak.sum() / stored.sum());
  stop_program(app);
  return 0;
}
