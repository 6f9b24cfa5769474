#pragma once
// The running processes, in the system's terms: process ids, executable names as UTF-16 units,
// Windows session ids. On Linux the owner's user id stands in for the session id and a Wine or
// Proton process is named by its Windows executable.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace orvane::platform {

// The longest executable name a process entry holds, in UTF-16 units.
inline constexpr std::size_t exe_name_units = 260;

struct ProcessEntry {
  uint32_t pid = 0;
  std::u16string_view exe_name;  // file name only, no NUL; valid during the visit only
};

// A borrowed callable for one walk; it never allocates.
class EntryVisitor {
 public:
  template <class F>
  EntryVisitor(F& f) : object_(&f), call_([](void* o, const ProcessEntry& e) { (*static_cast<F*>(o))(e); }) {}
  void operator()(const ProcessEntry& entry) const { call_(object_, entry); }

 private:
  void* object_;
  void (*call_)(void*, const ProcessEntry&);
};

// How a walk ended: at the end of the list, or on an error (the list was not read to its end).
enum class WalkEnd { no_more_entries, failed };

// One snapshot of the process list, walked once.
class ProcessSnapshot {
 public:
  virtual ~ProcessSnapshot() = default;
  // Calls `visit` for every entry in order, then says how the walk ended.
  virtual WalkEnd walk(EntryVisitor visit) = 0;
};

// Every operation may be called from any thread, also at the same time.
struct Processes {
  virtual ~Processes() = default;
  virtual uint32_t current_pid() = 0;
  // The session of a process, or none when it cannot be read.
  virtual std::optional<uint32_t> session_of(uint32_t pid) = 0;
  // The owner of the foreground window; 0 when there is no such window.
  virtual uint32_t foreground_pid() = 0;
  // None when no snapshot can be taken.
  virtual std::unique_ptr<ProcessSnapshot> snapshot() = 0;
};

// A fixed-size name field: its units up to the first NUL, or all of them when it holds none.
inline std::u16string_view name_in_field(std::span<const char16_t> field) {
  std::u16string_view units(field.data(), field.size());
  return units.substr(0, units.find(u'\0'));
}

std::unique_ptr<Processes> make_processes();

}  // namespace orvane::platform
