#pragma once
// The pieces of the Windows process-loopback capture that the Wine tests reach.
#include <windows.h>
#include <unknwn.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <mmdeviceapi.h>

namespace orvane::platform {

// The activation parameters for process loopback, in their documented layout (the mingw-w64
// headers lack them).
struct ProcessLoopbackParams {
  uint32_t activation_type;         // 1: process loopback
  uint32_t target_process_id;
  uint32_t process_loopback_mode;   // 0: the process and its descendants
};
static_assert(sizeof(ProcessLoopbackParams) == 12);

inline constexpr uint32_t activation_type_process_loopback = 1;
inline constexpr uint32_t loopback_include_target_tree = 0;

// The completion channel: empty messages from the handler, closed when the handler goes.
struct CompletionChannel {
  std::mutex mutex;
  std::condition_variable changed;
  int messages = 0;
  bool closed = false;
  bool receiver_gone = false;

  // True for a message; false after the time-out or once closed.
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return messages > 0 || closed; });
    if (messages == 0) return false;
    --messages;
    return true;
  }
};

// A new completion handler with one reference, holding the channel's sending end.
IActivateAudioInterfaceCompletionHandler* make_activation_handler(std::shared_ptr<CompletionChannel> channel);

}  // namespace orvane::platform
