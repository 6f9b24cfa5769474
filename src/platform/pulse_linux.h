#pragma once
// A private libpulse loop and context that run only while their owner waits, so a missing or
// stuck sound server costs a bounded time and no thread.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace orvane::platform {

class PulseLink {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects (never starting a server) and waits for the context until `deadline`.
  PulseLink(const char* name, Clock::time_point deadline) : loop_(pa_mainloop_new()) {
    if (!loop_) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), name);
    if (!context_) return;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    ready_ = run_until(deadline, [&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
  }
  ~PulseLink() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  PulseLink(const PulseLink&) = delete;
  PulseLink& operator=(const PulseLink&) = delete;

  bool ready() const { return ready_; }
  pa_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Runs the loop until `done`; false on the deadline or a lost connection.
  template <class Done>
  bool run_until(Clock::time_point deadline, Done done) {
    while (!done()) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  // Runs the loop until the operation is done; false on the deadline or a lost connection. The
  // operation is cancelled when it did not finish.
  bool wait(pa_operation* op, Clock::time_point deadline) {
    if (!op) return false;
    bool done = run_until(deadline, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(op);
    bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return ok;
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

// The process id a stream's client gave, if it gave a valid one.
inline std::optional<uint32_t> stream_process_id(const pa_proplist* props) {
  const char* text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace orvane::platform
