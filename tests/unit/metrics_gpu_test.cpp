// GPU load and temperature: validity of the library's readings, the busiest engine, and binding
// the library's entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "fakes/fake_perf.h"
#include "metrics/gpu.h"
#include "platform/perf_nvml.h"

namespace orvane {
namespace {

using platform::GpuEngineItem;

// Feeds fixed values through fakes to the GPU readers and checks what comes out: the library's raw
// load and temperature, then counter items added up by engine, with the highest sum taken. The
// binding is tested against FakeLibrary, whose static functions play the library's entry points.
// Its init, handle, shutdown and unload steps go into one static log, which outlives the module,
// so an unload can still be seen after the module is gone. The log and the two status values carry
// over between cases, so each case sets them first.
TEST(NvmlReadings, Validity) {
  struct Case {
    // Load is valid up to 100 and temperature from 1 to 149; a value outside gives no reading and
    // is not clamped. The two are judged apart: raw 55 and 0 give load 55 and no temperature.
    std::optional<uint32_t> raw_load, raw_temp, load, temp;
  } cases[] = {
      {0, 1, 0, 1}, {100, 149, 100, 149}, {101, 150, {}, {}}, {55, 0, 55, {}}, {{}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    fakes::FakeNvml gpu(c.raw_load, c.raw_temp);
    EXPECT_EQ(nvml_load(gpu), c.load);
    EXPECT_EQ(nvml_temperature(gpu), c.temp);
  }
}

TEST(MaxGpuUsage, BusiestEngine) {
  const double nan = std::nan("");
  // a and a2 differ in the process id before _luid_ and match from there on, so they count as one
  // engine; b is another. In the first case 30 + 25 = 55 beats 40.
  const std::string a = "pid_100_luid_0x0_0xD2E1_phys_0_eng_0_engtype_3D";
  const std::string a2 = "pid_200_luid_0x0_0xD2E1_phys_0_eng_0_engtype_3D";
  const std::string b = "pid_100_luid_0x0_0xD2E1_phys_0_eng_1_engtype_Copy";
  struct Case {
    const char* what;
    std::vector<GpuEngineItem> items;
    // Empty is not the same as 0: without a counted name there is no reading, while a lone
    // not-a-number engine still gives 0.
    std::optional<uint32_t> load;
  } cases[] = {
      {"processes add up per engine", {{a, 30}, {a2, 25}, {b, 40}}, 55},
      {"halves round away from zero", {{a, 99.5}}, 100},
      {"below a half", {{a, 0.4}}, 0},
      {"above 100 is clamped", {{a, 80}, {a2, 70}}, 100},
      {"negative is clamped", {{a, -3}}, 0},
      {"no _luid_ does not count", {{"pid_100_LUID_x", 50}, {a, 10}}, 10},
      {"only names without _luid_", {{"engine", 50}}, {}},
      {"no instances", {}, {}},
      {"empty key", {{"x_luid_", 7}}, 7},
      {"not-a-number never wins", {{a, nan}, {b, 12}}, 12},
      {"only not-a-number", {{a, nan}}, 0},
      {"engines named by the source",
       {GpuEngineItem::of_engine("card0/render", 30), GpuEngineItem::of_engine("card0/render", 25),
        GpuEngineItem::of_engine("card0/video", 40)},
       55},
  };
  for (const auto& c : cases) EXPECT_EQ(max_gpu_usage(c.items), c.load) << c.what;
}

TEST(GpuEngineUsage, FailedCollectionIsNoReading) {
  fakes::FakeEngines failed(std::nullopt);
  EXPECT_EQ(sample_gpu_engine_usage(failed), std::nullopt);
  fakes::FakeEngines one(std::vector<GpuEngineItem>{{"p_luid_e", 42.4}});
  EXPECT_EQ(sample_gpu_engine_usage(one), 42u);
}

// A library module whose entry points record their calls in one log.
struct FakeLibrary {
  static inline std::vector<std::string> log;
  static inline int init_status = 0, handle_status = 0;
  // Its address serves as the device handle. The two readers compare against it, so a binding that
  // passed any other handle would get status 1.
  static inline int device = 0;

  static int init() { return log.push_back("init"), init_status; }
  static int shutdown() { return log.push_back("shutdown"), 0; }
  static int handle(unsigned int index, void** out) {
    log.push_back("handle:" + std::to_string(index));
    // Written on success alone, so a failed lookup leaves the caller's pointer as it was.
    if (handle_status == 0) *out = &device;
    return handle_status;
  }
  struct Rates {
    unsigned int gpu, memory;
  };
  static int utilization(void* d, Rates* r) {
    if (d != &device) return 1;
    r->gpu = 37;
    return 0;
  }
  static int temperature(void* d, int sensor, unsigned int* t) {
    if (d != &device || sensor != 0) return 1;
    *t = 61;
    return 0;
  }

  struct Module : platform::LoadedModule {
    std::string missing;
    // Marks the moment the module's owner destroys it.
    ~Module() override { log.push_back("unload"); }
    void* symbol(const char* name) override {
      // Function addresses travel as void*, so the compiler cannot check that these signatures fit
      // the types the binding calls them through; a change to one must be matched by hand.
      static const std::map<std::string, void*> table = {
          {"nvmlInit_v2", reinterpret_cast<void*>(&init)},
          {"nvmlShutdown", reinterpret_cast<void*>(&shutdown)},
          {"nvmlDeviceGetHandleByIndex_v2", reinterpret_cast<void*>(&handle)},
          {"nvmlDeviceGetUtilizationRates", reinterpret_cast<void*>(&utilization)},
          {"nvmlDeviceGetTemperature", reinterpret_cast<void*>(&temperature)},
      };
      if (name == missing) return nullptr;
      auto it = table.find(name);
      return it == table.end() ? nullptr : it->second;
    }
  };
};

TEST(BindNvml, LoadsReadsAndUndoes) {
  using Log = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string missing;
    int init_status, handle_status;
    bool bound;
    Log log;  // up to the binding's end
  } cases[] = {
      {"bound", "", 0, 0, true, {"init", "handle:0"}},
      {"an entry point is missing", "nvmlDeviceGetTemperature", 0, 0, false, {"unload"}},
      {"initialisation fails: no shutdown", "", 3, 0, false, {"init", "unload"}},
      {"no GPU 0", "", 0, 2, false, {"init", "handle:0", "shutdown", "unload"}},
  };
  for (const auto& c : cases) {
    FakeLibrary::log.clear();
    FakeLibrary::init_status = c.init_status;
    FakeLibrary::handle_status = c.handle_status;
    auto module = std::make_unique<FakeLibrary::Module>();
    module->missing = c.missing;
    auto gpu = platform::bind_nvml(std::move(module));
    EXPECT_EQ(gpu != nullptr, c.bound) << c.what;
    // After a failed bind the module is already destroyed, so "unload" is in the log by now; a
    // bound one still holds its module.
    EXPECT_EQ(FakeLibrary::log, c.log) << c.what;
    if (!gpu) continue;
    EXPECT_EQ(gpu->utilization(), 37u);
    EXPECT_EQ(gpu->temperature(), 61u);
    gpu.reset();
    EXPECT_EQ(FakeLibrary::log, (Log{"init", "handle:0", "shutdown", "unload"})) << "shut down, then unloaded";
  }
  EXPECT_EQ(platform::bind_nvml(nullptr), nullptr);
}

}  // namespace
}  // namespace orvane
