#pragma once
// A capture facility whose stream hands out packets that tests queue, with failures to inject
// and a way to hold the start, as a slow activation would.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/capture.h"

namespace orvane::fakes {

struct FakePacket {
  std::vector<uint8_t> bytes;  // a whole number of frames
  bool silent = false;
  bool null_data = false;
};

// Which call of the stream fails next.
enum class FakeCaptureFailure { none, packet_size, get_packet, release_packet };

class FakeCapture : public platform::Capture {
 public:
  void queue(FakePacket packet);
  void set_start_fails(bool fails);
  void set_process_running(bool running);
  void fail(FakeCaptureFailure call);
  // While held, start() waits (after counting the call) until released.
  void hold_start();
  void release_start();
  bool wait_starts(int count);
  // Waits until streams have been asked for their next packet n more times.
  bool wait_more_polls(int n);

  int starts();
  int stops();
  int live_streams();
  std::vector<uint32_t> started_pids();

  std::unique_ptr<platform::CaptureStream> start(uint32_t pid) override;

 private:
  friend class FakeCaptureStream;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FakePacket> packets_;
  std::optional<FakePacket> out_;  // the packet handed out and not yet released
  FakeCaptureFailure failure_ = FakeCaptureFailure::none;
  bool start_fails_ = false;
  bool running_ = true;
  bool held_ = false;
  int starts_ = 0;
  int stops_ = 0;
  int live_ = 0;
  int polls_ = 0;
  std::vector<uint32_t> pids_;
};

}  // namespace orvane::fakes
