// GPU load and temperature from the kernel's DRM client statistics and sysfs, over fixture trees
// of /proc and /sys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "fakes/eventually.h"
#include "fakes/fake_perf.h"
#include "fakes/fake_shell.h"
#include "fakes/temp_dir.h"
#include "metrics/gpu.h"
#include "metrics/kernel_stats.h"
#include "metrics/metrics.h"
#include "platform/gpu_linux.h"
#include "platform/small_files_linux.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = DrmEngineUsage::Clock;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next read of it.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// fdinfo of a DRM file: its client and busy times in milliseconds.
std::string client(uint64_t id, std::vector<std::pair<std::string, uint64_t>> engines_ms,
                   const std::string& driver = "amdgpu") {
  std::string text = "pos:\t0\nflags:\t02100002\nmnt_id:\t26\nino:\t1093\ndrm-driver:\t" + driver +
                     "\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t" + std::to_string(id) + "\n";
  // The kernel counts in nanoseconds. With samples one second apart, 10 ms of growth is one
  // percent, so 300 ms shows as 30 %.
  for (const auto& [name, ms] : engines_ms)
    text += "drm-engine-" + name + ":\t" + std::to_string(ms * 1'000'000) + " ns\n";
  return text;
}

// A fixture root with processes holding open files.
struct Tree {
  fakes::TempDir dir;
  fs::path proc() const { return dir.path() / "proc"; }

  // An open file `fd` of `pid` linked to `target`, with its fdinfo.
  void open_file(int pid, int fd, const std::string& fdinfo, const std::string& target = "/dev/dri/renderD128") {
    const auto p = proc() / std::to_string(pid);
    fs::create_directories(p / "fd");
    std::error_code ec;
    // create_symlink fails on a name that exists, so the old link goes first; this is how a file
    // number is reused for another file.
    fs::remove(p / "fd" / std::to_string(fd), ec);
    fs::create_symlink(target, p / "fd" / std::to_string(fd));
    write(p / "fdinfo" / std::to_string(fd), fdinfo);
  }
  // Rewrites the fdinfo alone and leaves the link, as when the counters of an open file grow.
  void update(int pid, int fd, const std::string& fdinfo) {
    write(proc() / std::to_string(pid) / "fdinfo" / std::to_string(fd), fdinfo);
  }
  // The process's directories stay, so this is a closed file and not an ended process.
  void close_file(int pid, int fd) {
    fs::remove(proc() / std::to_string(pid) / "fd" / std::to_string(fd));
    fs::remove(proc() / std::to_string(pid) / "fdinfo" / std::to_string(fd));
  }
};

struct FakeClock {
  Clock::time_point now = Clock::time_point{} + 1h;
  // The function keeps a pointer to this clock, so the clock must stay in place and outlive the
  // query. The tests declare it before the query for that reason.
  std::function<Clock::time_point()> fn() {
    return [this] { return now; };
  }
};

std::unique_ptr<DrmEngineUsage> open_usage(Tree& tree, FakeClock& clock) {
  DrmEngineUsage::Options options;
  options.root = tree.dir.path();
  options.now = clock.fn();
  // Opening already walks the tree and reads the counters, so the first sample can measure growth
  // from there.
  auto usage = DrmEngineUsage::open(std::move(options));
  // Not ASSERT_TRUE, which needs a function returning void; the callers check the result before
  // they use it.
  EXPECT_TRUE(usage);
  return usage;
}

// None both when the sample itself fails and when it holds no engine to read.
std::optional<uint32_t> load(GpuEngineQuery& query) {
  auto items = query.sample();
  return items ? max_gpu_usage(*items) : std::nullopt;
}

TEST(DrmFdinfo, Parse) {
  DrmFdinfo info;
  ASSERT_TRUE(parse_drm_fdinfo(
      "pos:\t0\ndrm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t42\n"
      "drm-engine-render:\t1500 ns\ndrm-engine-video:\t7 ns\ndrm-engine-capacity-video:\t2\n"
      "drm-engine-copy:\t12 us\ndrm-engine-bad:\tx ns\ndrm-engine-render:\t9 ns\ndrm-total-cycles-rcs:\t5\n",
      info));
  EXPECT_EQ(info.driver, "i915");
  EXPECT_EQ(info.pdev, "0000:00:02.0");
  EXPECT_EQ(info.client_id, 42u);
  // Of the engine lines, copy counts in another unit, bad has no number and the second render
  // repeats a name. The capacity line is not an engine of its own but belongs to video.
  ASSERT_EQ(info.engines.size(), 2u) << "other units, bad numbers and repeats are left out";
  EXPECT_EQ(info.engines[0].name, "render");
  // The first line for a name counts: 1500 and not the later 9.
  EXPECT_EQ(info.engines[0].busy_ns, 1500u);
  // Without a capacity line an engine counts as a single instance.
  EXPECT_EQ(info.engines[0].capacity, 1u);
  EXPECT_EQ(info.engines[1].name, "video");
  EXPECT_EQ(info.engines[1].capacity, 2u);

  // A driver and a numeric client id are both required; these texts lack at least one of them.
  for (const char* text : {"", "pos:\t0\nflags:\t0100000\n", "drm-driver:\tamdgpu\ndrm-engine-gfx:\t5 ns\n",
                           "drm-client-id:\t3\n", "drm-driver:\tamdgpu\ndrm-client-id:\tx\n"})
    EXPECT_FALSE(parse_drm_fdinfo(text, info)) << text;
}

// Each step changes the tree, lets a second pass and takes a sample.
struct Step {
  std::function<void(Tree&)> change;
  // None expects no reading at all, which differs from a load of 0.
  std::optional<uint32_t> load;
};

// Growth is added up per engine over the clients, and the largest sum is the load: gfx 300 + 250
// ms in one second gives 55 %, ahead of compute's 40 %. Engines of different drivers are kept
// apart, and a client held by two processes counts once. The growth is divided by the capacity, so
// 1000 ms on two instances is 50 %. A counter falling from 500 to 200 reads 0, and 200 is the new
// base, so 300 then reads 10 %.
TEST(DrmEngineUsage, BusiestEngineOverClients) {
  const std::string outside_dir = "outside";
  struct Case {
    const char* what;
    std::function<void(Tree&)> setup;
    std::vector<Step> steps;
  } cases[] = {
      {"no clients: no reading", [](Tree&) {}, {{[](Tree&) {}, {}}}},
      {"an idle client reads 0", [](Tree& t) { t.open_file(10, 5, client(1, {{"gfx", 100}})); },
       {{[](Tree&) {}, 0}}},
      {"two processes sharing one client count it once",
       [](Tree& t) {
         t.open_file(10, 5, client(1, {{"gfx", 0}}));
         t.open_file(11, 7, client(1, {{"gfx", 0}}));
       },
       {{[](Tree& t) {
           t.update(10, 5, client(1, {{"gfx", 300}}));
           t.update(11, 7, client(1, {{"gfx", 300}}));
         },
         30}}},
      {"clients on one engine add up; the busiest engine wins",
       [](Tree& t) {
         t.open_file(10, 5, client(1, {{"gfx", 0}, {"compute", 0}}));
         t.open_file(11, 5, client(2, {{"gfx", 0}}));
         t.open_file(12, 9, client(3, {{"compute", 0}}));
       },
       {{[](Tree& t) {
           t.update(10, 5, client(1, {{"gfx", 300}, {"compute", 0}}));
           t.update(11, 5, client(2, {{"gfx", 250}}));
           t.update(12, 9, client(3, {{"compute", 400}}));
         },
         55}}},
      {"two clients on different engines",
       [](Tree& t) {
         t.open_file(10, 5, client(1, {{"gfx", 0}}));
         t.open_file(11, 5, client(2, {{"dec", 0}}));
       },
       {{[](Tree& t) {
           t.update(10, 5, client(1, {{"gfx", 200}}));
           t.update(11, 5, client(2, {{"dec", 450}}));
         },
         45}}},
      {"the same engine name on another GPU is another engine",
       [](Tree& t) {
         t.open_file(10, 5, client(1, {{"gfx", 0}}));
         t.open_file(11, 5, client(2, {{"gfx", 0}}, "i915"));
       },
       {{[](Tree& t) {
           t.update(10, 5, client(1, {{"gfx", 300}}));
           t.update(11, 5, client(2, {{"gfx", 200}}, "i915"));
         },
         30}}},
      {"a client that disappears between samples",
       [](Tree& t) {
         t.open_file(10, 5, client(1, {{"gfx", 0}}));
         t.open_file(11, 5, client(2, {{"gfx", 0}}));
       },
       {{[](Tree& t) {
           t.update(10, 5, client(1, {{"gfx", 100}}));
           t.update(11, 5, client(2, {{"gfx", 300}}));
         },
         40},
        {[](Tree& t) {
           t.update(10, 5, client(1, {{"gfx", 300}}));
           t.close_file(11, 5);
         },
         20},
        {[](Tree& t) { fs::remove_all(t.proc() / "10"); }, {}}}},
      {"a file number reused for another file ends the client",
       [](Tree& t) { t.open_file(10, 5, client(1, {{"gfx", 0}})); },
       {{[](Tree& t) { t.update(10, 5, client(1, {{"gfx", 500}})); }, 50},
        {[](Tree& t) { t.update(10, 5, client(2, {{"gfx", 900}})); }, {}}}},
      {"a client still open elsewhere stays counted when one holder closes it",
       [](Tree& t) {
         t.open_file(10, 5, client(1, {{"gfx", 0}}));
         t.open_file(11, 6, client(1, {{"gfx", 0}}));
       },
       {{[](Tree& t) {
           t.close_file(10, 5);
           t.update(11, 6, client(1, {{"gfx", 250}}));
         },
         25}}},
      {"a counter that goes backwards counts as no growth",
       [](Tree& t) { t.open_file(10, 5, client(1, {{"gfx", 500}})); },
       {{[](Tree& t) { t.update(10, 5, client(1, {{"gfx", 200}})); }, 0},
        {[](Tree& t) { t.update(10, 5, client(1, {{"gfx", 300}})); }, 10}}},
      {"an engine of several instances is shared by them",
       [](Tree& t) { t.open_file(10, 5, client(1, {{"video", 0}}) + "drm-engine-capacity-video:\t2\n"); },
       {{[](Tree& t) { t.update(10, 5, client(1, {{"video", 1000}}) + "drm-engine-capacity-video:\t2\n"); },
         50}}},
      {"over 100 % is clamped",
       [](Tree& t) {
         t.open_file(10, 5, client(1, {{"gfx", 0}}));
         t.open_file(11, 5, client(2, {{"gfx", 0}}));
       },
       {{[](Tree& t) {
           t.update(10, 5, client(1, {{"gfx", 700}}));
           t.update(11, 5, client(2, {{"gfx", 600}}));
         },
         100}}},
      {"a file that is not a DRM device is not read",
       [](Tree& t) { t.open_file(10, 5, client(1, {{"gfx", 0}}), "/dev/null"); },
       {{[](Tree& t) { t.update(10, 5, client(1, {{"gfx", 500}})); }, {}}}},
  };
  for (const auto& c : cases) {
    Tree tree;
    // Needed for the case without clients, since there is no source at all without a proc
    // directory.
    fs::create_directories(tree.proc());
    // Runs before the query is opened, so its counters are the base for the first step's growth.
    c.setup(tree);
    FakeClock clock;
    auto usage = open_usage(tree, clock);
    ASSERT_TRUE(usage) << c.what;
    int n = 0;
    for (const auto& step : c.steps) {
      step.change(tree);
      // The clock moves after the change and before the sample, so each change is measured over
      // exactly one second.
      clock.now += 1s;
      EXPECT_EQ(load(*usage), step.load) << c.what << ", sample " << ++n;
    }
  }
}

TEST(DrmEngineUsage, UnreadableEntriesArePassedOver) {
  // Beside each case, a readable client at 20 %. The case's own client would show 90 % where it
  // is read: setup places it and returns the files that hold it.
  struct Case {
    const char* what;
    std::function<std::vector<fs::path>(Tree&, const fs::path& outside)> setup;
    // 0 leaves the text at its own length.
    std::size_t size = 0;  // the client's text padded to this many bytes
    uint32_t load = 20;
  } cases[] = {
      {"fdinfo that is a directory",
       [](Tree& t, const fs::path&) -> std::vector<fs::path> {
         // Lays out the link and the directories; the empty fdinfo is then replaced by a directory
         // of the same name.
         t.open_file(20, 3, "");
         fs::remove(t.proc() / "20/fdinfo/3");
         fs::create_directories(t.proc() / "20/fdinfo/3");
         return {};
       }},
      {"fdinfo over 64 KiB",
       [](Tree& t, const fs::path&) -> std::vector<fs::path> {
         t.open_file(20, 3, "");
         // The limit is inclusive: one byte more than max_gpu_file_size is passed over, while the
         // next case, at exactly that size, is read and shows 90.
         return {t.proc() / "20/fdinfo/3"};
       },
       max_gpu_file_size + 1},
      {"fdinfo of exactly 64 KiB is read",
       [](Tree& t, const fs::path&) -> std::vector<fs::path> {
         t.open_file(20, 3, "");
         return {t.proc() / "20/fdinfo/3"};
       },
       max_gpu_file_size, 90},
      {"a process that is a link outside /proc",
       [](Tree& t, const fs::path& outside) -> std::vector<fs::path> {
         fs::create_directories(outside / "fd");
         // The target looks like a DRM device, so only the link out of the tree can be why this
         // client is left out.
         fs::create_symlink("/dev/dri/card0", outside / "fd/3");
         fs::create_symlink(outside, t.proc() / "30");
         return {outside / "fdinfo/3"};
       }},
      {"fd directory that is a link outside",
       [](Tree& t, const fs::path& outside) -> std::vector<fs::path> {
         fs::create_directories(outside);
         fs::create_symlink("/dev/dri/card0", outside / "3");
         fs::create_directories(t.proc() / "33");
         fs::create_symlink(outside, t.proc() / "33/fd");
         // The fdinfo lies properly inside the tree; the fd directory alone is the link.
         return {t.proc() / "33/fdinfo/3"};
       }},
      {"fdinfo directory that is a link outside",
       [](Tree& t, const fs::path& outside) -> std::vector<fs::path> {
         t.open_file(31, 3, "");
         // The reverse of the case before: fd is a real directory and fdinfo the link.
         fs::remove_all(t.proc() / "31/fdinfo");
         fs::create_directories(outside);
         fs::create_symlink(outside, t.proc() / "31/fdinfo");
         return {outside / "3"};
       }},
      {"fdinfo entry that is a link outside",
       [](Tree& t, const fs::path& outside) -> std::vector<fs::path> {
         t.open_file(32, 3, "");
         fs::remove(t.proc() / "32/fdinfo/3");
         fs::create_directories(outside);
         // Here the directories are real and only the last part of the path is a link.
         fs::create_symlink(outside / "3", t.proc() / "32/fdinfo/3");
         return {outside / "3"};
       }},
  };
  // The files can be opened in two ways, by openat2 or by walking the path one component at a
  // time, and both must pass over the same entries.
  for (bool component_wise : {false, true}) {
    openat2_unavailable = component_wise;
    for (const auto& c : cases) {
      Tree tree;
      fakes::TempDir outside;
      tree.open_file(10, 5, client(1, {{"gfx", 0}}));
      // "x" does not exist yet, so a setup can create it as a directory with the layout it needs.
      auto files = c.setup(tree, outside.path() / "x");
      auto place = [&](uint64_t ms) {
        auto text = client(2, {{"compute", ms}});
        // Newlines make the text longer without adding a field.
        if (c.size) text.resize(c.size, '\n');
        for (const auto& f : files) write(f, text);
      };
      // Before the opening, so that the case's client, where it is read, has 0 as its base.
      place(0);
      FakeClock clock;
      auto usage = open_usage(tree, clock);
      ASSERT_TRUE(usage);
      // In one second this would be 90 % on compute, ahead of the other client's 20 % on gfx. The
      // load thus tells whether the entry was read.
      place(900);
      tree.update(10, 5, client(1, {{"gfx", 200}}));
      clock.now += 1s;
      EXPECT_EQ(load(*usage), c.load) << c.what << (component_wise ? " (walked by component)" : "");
    }
  }
  // The flag is global, so it is set back for the tests that follow.
  openat2_unavailable = false;
}

TEST(DrmEngineUsage, NewClientFoundByTheNextFullWalk) {
  Tree tree;
  tree.open_file(10, 5, client(1, {{"gfx", 0}}));
  FakeClock clock;
  auto usage = open_usage(tree, clock);
  ASSERT_TRUE(usage);
  // Added after the walk made on opening, so the query does not know this client yet.
  tree.open_file(11, 4, client(2, {{"gfx", 0}}));
  std::vector<std::size_t> known;
  for (int second = 1; second <= 5; ++second) {
    clock.now += 1s;
    // Only the side effect matters here: samples reread the known clients, and the one in the
    // fifth second walks the whole tree again.
    load(*usage);
    known.push_back(usage->known_clients());
  }
  EXPECT_EQ(known, (std::vector<std::size_t>{1, 1, 1, 1, 2})) << "found within 5 s, not before the walk";
  // The walk found the counter at 0, which is the base; the 700 ms of the next second give 70 %.
  tree.update(11, 4, client(2, {{"gfx", 700}}));
  clock.now += 1s;
  EXPECT_EQ(load(*usage), 70u) << "counted from the sample after it was found";
}

// Directories kept open between walks find what walks that open each one afresh find, while
// file numbers are reused for other files and process numbers for other processes.
TEST(DrmEngineUsage, KeptDirectoriesFindWhatFreshWalksFind) {
  Tree tree;
  tree.open_file(10, 5, client(1, {{"gfx", 0}}));
  // Not a DRM file, so process 11 has no client at first, but its directory is still among the
  // three kept ones.
  tree.open_file(11, 3, "pos:\t0\nflags:\t02\n", "socket:[991]");
  tree.open_file(12, 4, client(5, {{"gfx", 0}}));
  FakeClock clock;
  auto open = [&](bool keep) {
    DrmEngineUsage::Options options;
    options.root = tree.dir.path();
    options.now = clock.fn();
    options.keep_directories = keep;
    return DrmEngineUsage::open(std::move(options));
  };
  // Both read the same tree and clock and differ only in whether they keep the directories open.
  auto kept = open(true), fresh = open(false);
  ASSERT_TRUE(kept && fresh);
  EXPECT_EQ(kept->kept_directories(), 3u);
  EXPECT_EQ(fresh->kept_directories(), 0u);

  // Only removes the old process; a step that puts another in its place creates the new directory
  // itself.
  auto replace_process = [](Tree& t, int pid) { fs::remove_all(t.proc() / std::to_string(pid)); };
  const std::vector<std::pair<std::string, std::function<void(Tree&)>>> steps = {
      {"busy", [](Tree& t) { t.update(10, 5, client(1, {{"gfx", 500}})); }},
      {"a socket's number reused for a DRM file",
       [](Tree& t) { t.open_file(11, 3, client(2, {{"gfx", 0}})); }},
      {"the new file busy", [](Tree& t) { t.update(11, 3, client(2, {{"gfx", 300}})); }},
      {"the process replaced by another with a DRM file under the same numbers",
       [&](Tree& t) {
         // A directory still held open is now the deleted one, not the new one of the same name.
         // Reading on through it would miss client 3.
         replace_process(t, 10);
         t.open_file(10, 5, client(3, {{"gfx", 100}}));
       }},
      {"the new client busy", [](Tree& t) { t.update(10, 5, client(3, {{"gfx", 900}})); }},
      {"a process replaced by one without files", [&](Tree& t) {
         replace_process(t, 12);
         fs::create_directories(t.proc() / "12" / "fd");
       }},
      {"that process opens a DRM file", [](Tree& t) { t.open_file(12, 6, client(6, {{"gfx", 0}})); }},
      {"and uses it", [](Tree& t) { t.update(12, 6, client(6, {{"gfx", 400}})); }},
      {"a process ended", [&](Tree& t) { replace_process(t, 11); }},
  };
  for (const auto& [what, change] : steps) {
    change(tree);
    // A whole walk each time, so that every change is seen at once.
    clock.now += drm_full_scan_interval;
    // Taken one after the other with neither the tree nor the clock changed between them, so the
    // results must agree.
    auto a = kept->sample(), b = fresh->sample();
    ASSERT_TRUE(a && b) << what;
    EXPECT_EQ(max_gpu_usage(*a), max_gpu_usage(*b)) << what;
    EXPECT_EQ(a->size(), b->size()) << what;
    EXPECT_EQ(kept->known_clients(), fresh->known_clients()) << what;
  }
  // Clients 3 and 6 are left: 1 and 5 went when their processes were replaced, and 2 with process
  // 11.
  EXPECT_EQ(kept->known_clients(), 2u);
  EXPECT_EQ(kept->kept_directories(), 2u) << "the ended process's directory is closed";
}

TEST(DrmEngineUsage, ReadsAtMostTheClientLimit) {
  Tree tree;
  // A hundred files per process, each with a client id of its own: i = 250 is file 50 of process
  // 102, with client 251.
  for (std::size_t i = 0; i < max_drm_clients + 10; ++i)
    tree.open_file(static_cast<int>(100 + i / 100), static_cast<int>(i % 100), client(i + 1, {{"gfx", 0}}));
  FakeClock clock;
  auto usage = open_usage(tree, clock);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->known_clients(), max_drm_clients);
  clock.now += 1s;
  auto items = usage->sample();
  ASSERT_TRUE(items);
  // The clients here have one engine each, so there are as many items as clients.
  EXPECT_EQ(items->size(), max_drm_clients);
}

TEST(DrmEngineUsage, NoProcNoSource) {
  fakes::TempDir empty;
  DrmEngineUsage::Options options;
  options.root = empty.path();
  EXPECT_FALSE(DrmEngineUsage::open(options));
  // The empty root has no busy file either, so nothing is left to fall back on.
  EXPECT_FALSE(open_linux_gpu_load(empty.path()));
}

// A GPU laid out as sysfs has it: /sys/class/drm/cardN links to the card under its PCI device,
// whose "device" links back up to the device with its sensors.
void gpu(const fs::path& root, int card, std::optional<std::string> temp, std::optional<std::string> busy = {}) {
  const std::string name = "card" + std::to_string(card);
  const auto device = root / "sys/devices/pci0000:00" / ("0000:0" + std::to_string(card) + ":00.0");
  fs::create_directories(device / "drm" / name);
  // Relative to the card's own directory: up over cardN and drm to the PCI device that holds the
  // sensors.
  fs::create_symlink("../..", device / "drm" / name / "device");
  // Without a temperature no hwmon directory is made, which is a GPU without a sensor.
  if (temp) {
    write(device / "hwmon/hwmon3/temp1_input", *temp);
    write(device / "hwmon/hwmon3/temp2_input", "99000\n");  // the first sensor is the one read
  }
  if (busy) write(device / "gpu_busy_percent", *busy);
  fs::create_directories(root / "sys/class/drm");
  fs::create_symlink(device / "drm" / name, root / "sys/class/drm" / name);
  // A connector of the card is no GPU.
  write(root / "sys/class/drm" / (name + "-DP-1/device/hwmon/hwmon0/temp1_input"), "140000\n");
}

// The range is checked before the rounding to whole degrees: 149949 is kept although it rounds to
// 150, while 150000 is out. 61500 rounds up to 62 and 61449 down to 61. Of several GPUs the
// hottest valid reading counts.
TEST(GpuSensors, TemperatureOfTheHwmonSensor) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> cards;  // card0, card1, ...: its temp1_input
    std::optional<uint32_t> celsius;
    // False where no GPU has a sensor, and opening then gives null. A sensor with an unusable
    // value still makes a source, only without a temperature.
    bool source = true;
  } cases[] = {
      {"millidegrees rounded to whole degrees", {"61500\n"}, 62},
      {"just below a half", {"61449\n"}, 61},
      {"149.949 °C is the highest kept", {"149949\n"}, 150},
      {"150 °C and above are out of range", {"150000\n"}, {}},
      {"zero is no reading", {"0\n"}, {}},
      {"below zero is no reading", {"-5000\n"}, {}},
      {"not a number", {"hot\n"}, {}},
      {"a GPU without a sensor is passed over", {std::nullopt, "45000\n"}, 45},
      {"the hottest GPU", {"45000\n", "71000\n", "52000\n"}, 71},
      {"a GPU without a sensor between two is skipped", {"45000\n", std::nullopt, "52000\n"}, 52},
      {"a GPU whose sensor gives no reading does not hide the others", {"45000\n", "hot\n"}, 45},
      {"no sensor at all: no source", {std::nullopt}, {}, false},
  };
  for (const auto& c : cases) {
    fakes::TempDir root;
    // The position in the list is the card's number.
    for (std::size_t i = 0; i < c.cards.size(); ++i) gpu(root.path(), static_cast<int>(i), c.cards[i]);
    auto sensors = open_linux_gpu_sensors(root.path());
    ASSERT_EQ(sensors != nullptr, c.source) << c.what;
    // That null was expected, and there is nothing to sample.
    if (!sensors) continue;
    KernelStatsState state;
    EXPECT_EQ(sample_d3dkmt(sensors.get(), state, 0, true).temperature, c.celsius) << c.what;
    auto reading = sample_d3dkmt(sensors.get(), state, 1234, true);
    EXPECT_FALSE(reading.fps) << c.what << ": no presented frames";
  }
}

TEST(GpuSensors, AtMostSixteenGpus) {
  fakes::TempDir root;
  for (int i = 0; i < 16; ++i) gpu(root.path(), i, "40000\n");
  // Its 90 degrees would show in the sample below if it got past the limit.
  gpu(root.path(), 16, "90000\n");  // the seventeenth, hottest of all
  auto sensors = open_linux_gpu_sensors(root.path());
  ASSERT_TRUE(sensors);
  auto adapters = sensors->enum_adapters();
  ASSERT_TRUE(adapters);
  EXPECT_EQ(adapters->size(), 16u);
  KernelStatsState state;
  EXPECT_EQ(sample_d3dkmt(sensors.get(), state, 0, true).temperature, 40u);
}

TEST(GpuSensors, BusyPercentServesWithoutEngineUsage) {
  struct Case {
    const char* what;
    std::string busy;
    bool drm_client;
    std::optional<uint32_t> load;
  } cases[] = {
      {"amdgpu's busy file alone", "37\n", false, 37},
      {"busy over 100 is no reading", "101\n", false, {}},
      {"engine usage comes first", "37\n", true, 20},
  };
  for (const auto& c : cases) {
    Tree tree;
    // An empty proc directory lets engine usage open but gives it no client, so the busy file has
    // to fill in at the sample and not only at the opening.
    fs::create_directories(tree.proc());
    gpu(tree.dir.path(), 0, std::nullopt, c.busy);
    // Present before the opening, so that its later 200 ms can be measured: 20 % in one second,
    // which must win over the file's 37.
    if (c.drm_client) tree.open_file(10, 5, client(1, {{"gfx", 0}}));
    FakeClock clock;
    auto query = open_linux_gpu_load(tree.dir.path(), clock.fn());
    ASSERT_TRUE(query) << c.what;
    if (c.drm_client) tree.update(10, 5, client(1, {{"gfx", 200}}));
    clock.now += 1s;
    EXPECT_EQ(load(*query), c.load) << c.what;
  }
  // No proc directory at all, so engine usage cannot even be opened.
  fakes::TempDir sys_only;
  gpu(sys_only.path(), 0, std::nullopt, "12\n");
  auto query = open_linux_gpu_load(sys_only.path());
  ASSERT_TRUE(query) << "the busy file serves without /proc";
  EXPECT_EQ(load(*query), 12u);
}

// The sampler's public path with the Linux sources on a fixture tree.
TEST(GpuSensors, SamplerCarriesTheReadings) {
  struct Case {
    const char* what;
    bool nvml;
    // The last two numbers are the GPU's load and temperature: 37 and 61500 rounded to 62 from the
    // fixture files, or 40 and 66 from FakeNvml.
    std::string sample;
  } cases[] = {
      {"the kernel's sources", false, "[null,75,37,62]"},
      {"NVIDIA's library first", true, "[null,75,40,66]"},
  };
  for (const auto& c : cases) {
    fakes::TempDir root;
    fs::create_directories(root.path() / "proc");
    gpu(root.path(), 0, "61500\n", "37\n");
    // Between the two readings the first time grows by 50 and the others by 100 each: 50 of 200
    // was idle, which leaves the 75 in the sample.
    auto perf = std::make_unique<fakes::FakePerf>(
        std::vector<std::optional<SystemTimes>>{SystemTimes{100, 300, 100}, SystemTimes{150, 400, 200}});
    // Copied into the lambdas below, so they do not depend on a variable of this loop when the
    // sampler calls them.
    const fs::path at = root.path();
    perf->engines = [at] { return open_linux_gpu_load(at); };
    perf->kernel = [at] { return open_linux_gpu_sensors(at); };
    if (c.nvml) perf->nvml = [] { return std::make_unique<fakes::FakeNvml>(40, 66); };
    // The app takes ownership in the step after next, but the count of openings is read at the
    // end.
    auto* fake = perf.get();
    fakes::FakeApp app;
    app.facilities_->perf = std::move(perf);
    auto window = std::make_shared<fakes::FakeWindow>("speakers");
    start_metrics(app, window, 10ms);
    std::string first;
    (void)fakes::eventually([&] {
      // The sampler adds scripts from its own thread, so they are read under the window's mutex.
      std::lock_guard lock(window->mutex);
      if (!window->scripts.empty()) first = window->scripts[0];
      return !first.empty();
    });
    stop_metrics();
    EXPECT_EQ(first, "window.sample?.(" + c.sample + ")") << c.what;
    // When NVML gives the load, the engine source is not even opened.
    EXPECT_EQ(fake->engine_opens, c.nvml ? 0 : 1) << c.what;
    // The worker must have ended before the app, the fakes and the fixture tree go at the end of
    // this turn.
    EXPECT_TRUE(metrics_slot.wait_until_idle(5s)) << c.what;
  }
}

}  // namespace
}  // namespace orvane::platform
