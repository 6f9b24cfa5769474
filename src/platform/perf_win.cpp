/*
 * Supplies the Windows performance readings through system libraries loaded at run time, and runs
 * helper programs while capturing their output. GPU engine load comes from a PDH query whose array
 * is copied into owned strings by read_counter_items, while adapter, temperature and present data
 * come from D3DKMT calls in gdi32. Each object that holds function pointers also owns the library
 * they point into, so the two live and die together. A captured run creates pipes, starts the
 * child with just those handles, closes its own copies of the child's ends and then hands over to
 * finish_run, which reads and waits. Failures come back as empty results or null handles.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/handle_win.h"
#include "platform/perf_nvml.h"
#include "platform/perf_win.h"
#include "support/threads.h"
#include "support/utf16.h"

namespace orvane::platform {

std::optional<std::vector<GpuEngineItem>> read_counter_items(const std::vector<CounterValueItem>& buffer,
                                                             std::size_t count) {
  constexpr std::size_t name_limit = 240;
  const auto begin = reinterpret_cast<uintptr_t>(buffer.data());
  // PDH puts the name strings in the same allocation, behind the item array, so a usable name
  // pointer must fall between these two addresses. Comparing them as integers avoids touching the
  // memory first.
  const auto end = begin + buffer.size() * sizeof(CounterValueItem);
  std::vector<GpuEngineItem> items;
  for (std::size_t i = 0; i < count && i < buffer.size(); ++i) {
    const auto& item = buffer[i];
    if (item.status != 0 && item.status != 1) continue;
    const auto name = reinterpret_cast<uintptr_t>(item.name);
    if (name < begin || name >= end || name % 2 != 0) continue;
    // The room is counted in 2-byte units: a name starting 100 bytes before the end gets 50, one
    // starting 1,000 bytes before it gets 240.
    const std::size_t room = std::min(name_limit, (end - name) / 2);
    const auto* units = reinterpret_cast<const char16_t*>(item.name);
    std::size_t length = 0;
    while (length < room && units[length] != u'\0') ++length;
    // Unlike the checks above, which skip one item, an unterminated name discards the whole
    // reading.
    if (length == room) return std::nullopt;
    items.push_back({utf16_to_utf8(std::u16string_view(units, length)), item.value});
  }
  return items;
}

namespace {

// Joins the two halves into one count of 100 ns units; high 1 and low 5 give 4,294,967,301.
uint64_t ticks(const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

// Quotes one argument so that the child's CommandLineToArgvW-style parser gets it back unchanged.
void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  // An empty argument must take the quoted path, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  // Each pass takes a run of backslashes and the character after it, because the parser treats
  // backslashes specially only in front of a quote.
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // Doubling keeps the backslashes literal and the extra one escapes the quote: a single
      // backslash before a quote becomes three.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

// Reads a pipe to its end, keeping at most `limit` bytes; false when there was more, or when
// the bytes could not be kept.
bool read_capped(HANDLE pipe, std::string& out, std::size_t limit) {
  char buffer[4096];
  DWORD got = 0;
  try {
    // When the last write end closes, ReadFile fails with a broken pipe, which is the normal end
    // here. Other read errors end the loop the same way and also count as a whole read.
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      // The output never grows past the limit, so the subtraction cannot wrap. With a limit of
      // 5,000 and 4,096 bytes kept, a further 1,000 bytes exceed the remaining 904 and are
      // refused.
      if (got > limit - out.size()) return false;
      out.append(buffer, got);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void drain(HANDLE pipe) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
}

// Joins a started reader on every way out of the run.
struct Joined {
  std::thread thread;
  // Destroying a std::thread that is still joinable ends the program, so early returns rely on
  // this join.
  ~Joined() {
    if (thread.joinable()) thread.join();
  }
};

// The rest of a started run: both streams read on threads of their own while this one waits for
// the child within the time limit. A child that outlasts it, or whose output passes its cap, is
// terminated; its streams then end and the run gives nothing.
std::optional<std::string> finish_run(HANDLE process, HANDLE out_pipe, HANDLE err_pipe, const RunLimits& limits) {
  // The reader thread writes to these two by reference. They are declared before the readers so
  // that they are destroyed after the joins.
  std::string output;
  bool output_whole = false;
  Joined out_reader, err_reader;
  try {
    out_reader.thread = guarded_thread([&] {
      output_whole = read_capped(out_pipe, output, limits.output_bytes);
      // Once reading stops, the child could block on a full pipe until the time limit; ending it
      // releases the wait below at once.
      if (!output_whole) TerminateProcess(process, 1);
    });
    // Standard error is not looked at, but must be drained or a chatty child would stall on it.
    err_reader.thread = guarded_thread([err_pipe] { drain(err_pipe); });
  } catch (const std::exception&) {
    // Without this, joining a reader that did start would last as long as the child keeps its pipe
    // open.
    TerminateProcess(process, 1);
    return std::nullopt;  // the reader that did start ends with the child's pipes
  }
  // A negative limit becomes 0, an immediate check. The upper bound stays one below INFINITE,
  // since that value would switch the timeout off.
  const auto limit = std::clamp<std::chrono::milliseconds::rep>(limits.time.count(), 0, INFINITE - 1);
  const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(limit));
  if (waited != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    // TerminateProcess only requests the end, so this waits until the process is really gone.
    WaitForSingleObject(process, INFINITE);
  }
  // The joins must come before output and output_whole are read, as the reader may still be
  // storing the last bytes after the child has exited.
  out_reader.thread.join();
  err_reader.thread.join();
  // The child's exit code is not consulted: a program that reports failure but finishes in time
  // still yields its output.
  if (waited != WAIT_OBJECT_0 || !output_whole) return std::nullopt;
  return output;
}

struct Library : LoadedModule {
  HMODULE module;
  explicit Library(HMODULE m) : module(m) {}
  ~Library() override { FreeLibrary(module); }
  void* symbol(const char* name) override { return reinterpret_cast<void*>(GetProcAddress(module, name)); }
};

std::unique_ptr<Library> load_system_library(const wchar_t* name) {
  // Restricts the search to the system folder, so a DLL of the same name beside the program or in
  // the current folder is not picked up.
  HMODULE m = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!m) return nullptr;
  return std::make_unique<Library>(m);
}

// PDH, loaded from the system folder at run time.
using PdhStatus = LONG;
using PdhOpenQueryFn = PdhStatus(WINAPI*)(const wchar_t*, DWORD_PTR, HANDLE*);
using PdhAddEnglishCounterFn = PdhStatus(WINAPI*)(HANDLE, const wchar_t*, DWORD_PTR, HANDLE*);
using PdhCollectQueryDataFn = PdhStatus(WINAPI*)(HANDLE);
using PdhGetFormattedCounterArrayFn = PdhStatus(WINAPI*)(HANDLE, DWORD, DWORD*, DWORD*, CounterValueItem*);
using PdhCloseQueryFn = PdhStatus(WINAPI*)(HANDLE);
constexpr DWORD pdh_fmt_double = 0x200;
constexpr PdhStatus pdh_more_data = static_cast<PdhStatus>(0x800007D2);
// Bounds the allocation that sample makes from a size reported by PDH.
constexpr DWORD max_array_bytes = 8'000'000;

struct PdhEngineQuery : GpuEngineQuery {
  std::unique_ptr<Library> pdh;
  PdhCollectQueryDataFn collect;
  PdhGetFormattedCounterArrayFn get_array;
  PdhCloseQueryFn close;
  HANDLE query = nullptr, counter = nullptr;

  ~PdhEngineQuery() override {
    // The destructor body runs before the members are destroyed, so the query is closed while pdh
    // is still loaded. A null query means setup did not finish and there is nothing to close here.
    if (close && query) close(query);
  }

  std::optional<std::vector<GpuEngineItem>> sample() override {
    if (collect(query) != 0) return std::nullopt;
    DWORD size = 0, count = 0;
    // With no buffer, the call is expected to answer "more data" and fill in the size needed.
    // Other statuses, success included, give no reading.
    if (get_array(counter, pdh_fmt_double, &size, &count, nullptr) != pdh_more_data || size > max_array_bytes)
      return std::nullopt;
    // Rounds the byte count up to whole items: 100 bytes need 5 items of 24. Allocating items
    // instead of bytes also gives the array its alignment.
    std::vector<CounterValueItem> buffer(size / sizeof(CounterValueItem) + (size % sizeof(CounterValueItem) ? 1 : 0));
    if (get_array(counter, pdh_fmt_double, &size, &count, buffer.data()) != 0) return std::nullopt;
    return read_counter_items(buffer, count);
  }
};

// The graphics kernel's documented D3DKMT calls, declared here from their documented layouts.
struct KmtAdapterInfo {
  uint32_t adapter;
  uint32_t luid_low;
  int32_t luid_high;
  uint32_t sources;
  uint32_t precise_present_regions;
};
static_assert(sizeof(KmtAdapterInfo) == 20);
struct KmtEnumAdapters2 {
  uint32_t count;
  KmtAdapterInfo* adapters;
};
struct KmtQueryAdapterInfo {
  uint32_t adapter;
  uint32_t type;
  void* data;
  uint32_t size;
};
struct KmtCloseAdapter {
  uint32_t adapter;
};
constexpr uint32_t kmt_adapter_perf_data = 62;
constexpr uint32_t kmt_statistics_process_vidpn_source = 8;
constexpr std::size_t perf_data_size = 64, perf_data_temperature = 56;
// D3DKMT_QUERYSTATISTICS: type, adapter LUID, process handle, 776-byte result, query member.
constexpr std::size_t stats_luid = 4, stats_process = 16, stats_result = 24, stats_result_size = 776,
                      stats_query = 800, stats_size = 808;
constexpr std::size_t kmt_max_adapters = 16;

using KmtFn = LONG(WINAPI*)(void*);

struct WinGraphicsKernel : GraphicsKernel {
  std::unique_ptr<Library> gdi;
  KmtFn enum2, query_info, query_stats, close;

  std::optional<std::vector<KernelAdapter>> enum_adapters() override {
    KmtAdapterInfo infos[kmt_max_adapters]{};
    // The count goes in as the capacity of infos and comes back as the number of adapters, which
    // bounds the loop below.
    KmtEnumAdapters2 request{kmt_max_adapters, infos};
    // These calls return an NTSTATUS, where negative values are failures; zero and positive ones
    // are accepted.
    if (enum2(&request) < 0) return std::nullopt;
    std::vector<KernelAdapter> adapters;
    for (uint32_t i = 0; i < request.count && i < kmt_max_adapters; ++i) {
      // Packs the LUID into one number, so high 1 and low 5 give 0x100000005. present_counts
      // splits it again in the same way.
      const uint64_t luid = (uint64_t{static_cast<uint32_t>(infos[i].luid_high)} << 32) | infos[i].luid_low;
      // Enumeration opens a handle for each adapter, which the caller has to give back through
      // close_adapter.
      adapters.push_back({infos[i].adapter, luid, infos[i].sources});
    }
    return adapters;
  }

  std::optional<uint32_t> adapter_temperature(const KernelAdapter& adapter) override {
    alignas(8) unsigned char data[perf_data_size]{};
    KmtQueryAdapterInfo request{adapter.handle, kmt_adapter_perf_data, data, perf_data_size};
    if (query_info(&request) < 0) return std::nullopt;
    uint32_t tenths = 0;
    // Copying the bytes avoids reading a uint32_t through a pointer into a char array. The value
    // is in tenths of a degree, so 453 means 45.3 °C.
    std::memcpy(&tenths, data + perf_data_temperature, sizeof tenths);
    return tenths;
  }

  void close_adapter(const KernelAdapter& adapter) override {
    KmtCloseAdapter request{adapter.handle};
    close(&request);
  }

  uint64_t open_process(uint32_t pid) override {
    // A process that cannot be opened gives 0. Other values are real handles and must go to
    // close_process.
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    return reinterpret_cast<uint64_t>(h);
  }
  void close_process(uint64_t process) override { CloseHandle(reinterpret_cast<HANDLE>(process)); }

  std::optional<PresentCounts> present_counts(const KernelAdapter& adapter, uint64_t process,
                                              uint32_t source) override {
    // One buffer carries the request in and the result out. It is built by offset, so each copy
    // below must match the stats_ constants.
    alignas(8) unsigned char q[stats_size]{};
    const uint32_t type = kmt_statistics_process_vidpn_source;
    const uint32_t low = static_cast<uint32_t>(adapter.luid);
    const int32_t high = static_cast<int32_t>(adapter.luid >> 32);
    const HANDLE h = reinterpret_cast<HANDLE>(process);
    std::memcpy(q, &type, 4);
    std::memcpy(q + stats_luid, &low, 4);
    std::memcpy(q + stats_luid + 4, &high, 4);
    std::memcpy(q + stats_process, &h, sizeof h);
    std::memset(q + stats_result, 0, stats_result_size);
    // The source index selects which display output of the adapter the counts are for.
    std::memcpy(q + stats_query, &source, 4);
    if (query_stats(q) < 0) return std::nullopt;
    PresentCounts counts;
    // Both counts are 32-bit fields of the result block: frames at its start, byte 24 of the
    // buffer, and queued presents 8 bytes on, at byte 32.
    std::memcpy(&counts.frames, q + stats_result, 4);
    std::memcpy(&counts.queued_presents, q + stats_result + 8, 4);
    return counts;
  }
};

struct WinPerf : Perf {
  std::unique_ptr<GraphicsKernel> open_graphics_kernel() override {
    auto gdi = load_system_library(L"gdi32.dll");
    if (!gdi) return nullptr;
    auto k = std::make_unique<WinGraphicsKernel>();
    k->enum2 = reinterpret_cast<KmtFn>(gdi->symbol("D3DKMTEnumAdapters2"));
    k->query_info = reinterpret_cast<KmtFn>(gdi->symbol("D3DKMTQueryAdapterInfo"));
    k->query_stats = reinterpret_cast<KmtFn>(gdi->symbol("D3DKMTQueryStatistics"));
    k->close = reinterpret_cast<KmtFn>(gdi->symbol("D3DKMTCloseAdapter"));
    // The library is still held by the local pointer here, so returning unloads it along with the
    // half-filled object.
    if (!k->enum2 || !k->query_info || !k->query_stats || !k->close) return nullptr;
    k->gdi = std::move(gdi);
    return k;
  }

  // A library that fails to load arrives as null, which bind_nvml passes back as null.
  std::unique_ptr<NvmlGpu> load_nvml() override { return bind_nvml(load_system_library(L"nvml.dll")); }

  std::unique_ptr<GpuEngineQuery> open_gpu_engine_query() override {
    auto pdh = load_system_library(L"pdh.dll");
    if (!pdh) return nullptr;
    auto open = reinterpret_cast<PdhOpenQueryFn>(pdh->symbol("PdhOpenQueryW"));
    auto add = reinterpret_cast<PdhAddEnglishCounterFn>(pdh->symbol("PdhAddEnglishCounterW"));
    auto q = std::make_unique<PdhEngineQuery>();
    q->collect = reinterpret_cast<PdhCollectQueryDataFn>(pdh->symbol("PdhCollectQueryData"));
    q->get_array = reinterpret_cast<PdhGetFormattedCounterArrayFn>(pdh->symbol("PdhGetFormattedCounterArrayW"));
    q->close = reinterpret_cast<PdhCloseQueryFn>(pdh->symbol("PdhCloseQuery"));
    if (!open || !add || !q->collect || !q->get_array || !q->close) return nullptr;
    HANDLE query = nullptr;
    if (open(nullptr, 0, &query) != 0) return nullptr;
    HANDLE counter = nullptr;
    // The English variant accepts this path whatever the display language of Windows, and the
    // asterisk covers every engine instance.
    if (add(query, L"\\GPU Engine(*)\\Utilization Percentage", 0, &counter) != 0) {
      // The object does not hold the query yet, so its destructor would not close it; it has to be
      // closed by hand.
      q->close(query);
      return nullptr;
    }
    // The rate needs two collections; this one lets the first reading give a value.
    (void)q->collect(query);
    // The object takes over the query only after the last failure exit, so there is one owner at
    // each point and no double close.
    q->query = query;
    q->counter = counter;
    q->pdh = std::move(pdh);
    return q;
  }

  std::optional<SystemTimes> system_times() override {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    // Windows already counts idle time inside kernel time, so no adjustment is needed to match the
    // Linux figures.
    return SystemTimes{ticks(idle), ticks(kernel), ticks(user)};
  }

  std::optional<std::filesystem::path> program_files() override {
    // With no buffer the call returns the size including the NUL, and on success the second call
    // returns the length without it: "C:\Program Files" gives 17, then 16.
    DWORD n = GetEnvironmentVariableW(L"ProgramFiles", nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(L"ProgramFiles", value.data(), n);
    // If the variable grew between the two calls, the result is a required size that does not fit,
    // and no path is returned.
    if (n == 0 || n >= value.size()) return std::nullopt;
    value.resize(n);
    return std::filesystem::path(value);
  }

  std::optional<std::string> run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                          const RunLimits& limits) override {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    WinHandle out_read, out_write, err_read, err_write;
    if (!CreatePipe(out_read.out(), out_write.out(), &inherit, 0)) return std::nullopt;
    if (!CreatePipe(err_read.out(), err_write.out(), &inherit, 0)) return std::nullopt;
    // The pipes were created with both ends inheritable; our reading ends are taken out again, as
    // the child needs just the writing ends.
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    // Standard input is the null device, so a child that tries to read gets end of file instead of
    // waiting for input.
    WinHandle in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!in) return std::nullopt;

    // Only these three handles reach the child, so a process started meanwhile by another
    // thread cannot hold our pipes open.
    HANDLE inherited[] = {in.get(), out_write.get(), err_write.get()};
    SIZE_T size = 0;
    // This first call is expected to fail; it is made for the size it stores, and the second call
    // does the real initialisation.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return std::nullopt;
    // Declared after storage and inherited, so the list is deleted before the memory it occupies
    // and the handle array it points to.
    struct ListGuard {
      LPPROC_THREAD_ATTRIBUTE_LIST list;
      ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr))
      return std::nullopt;

    STARTUPINFOEXW si{};
    // The size must be that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT
    // below, or the attribute list would not be accepted.
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.get();
    si.StartupInfo.hStdOutput = out_write.get();
    si.StartupInfo.hStdError = err_write.get();
    si.lpAttributeList = attributes;

    std::wstring line;
    // By convention the first word of a command line is the program itself, so the real arguments
    // start at the second.
    append_argument(line, exe.native());
    for (const auto& a : args) append_argument(line, wide(a));

    PROCESS_INFORMATION pi{};
    // CreateProcessW may write to the command line, hence the mutable buffer. Inheritance must be
    // TRUE for the handle list to apply; the list then narrows what is passed on.
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi))
      return std::nullopt;
    // The thread handle is not used further but is owned here so that it gets closed. The process
    // handle stays open through finish_run, which waits on it and may terminate it.
    WinHandle process(pi.hProcess), thread(pi.hThread);
    // Our copies of the child's ends go, so the reads end when the child's do.
    out_write.reset();
    err_write.reset();
    in.reset();

    return finish_run(process.get(), out_read.get(), err_read.get(), limits);
  }
};

}  // namespace

std::unique_ptr<Perf> make_perf() { return std::make_unique<WinPerf>(); }

}  // namespace orvane::platform
