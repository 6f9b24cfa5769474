/*
 * Plays a capture source from a queue of packets. Streams made by start() keep a reference to
 * their FakeCapture and share its queue, counters, mutex and condition variable, so it must
 * outlive them. A reader asks for the size of the next packet, takes the packet, then releases it,
 * while tests steer and wait on the counters from another thread.
 */
#include "fakes/fake_capture.h"

#include <chrono>

#include "fakes/eventually.h"

namespace orvane::fakes {

class FakeCaptureStream final : public platform::CaptureStream {
 public:
  explicit FakeCaptureStream(FakeCapture& c) : c_(c) {}
  ~FakeCaptureStream() override {
    std::lock_guard lock(c_.mutex_);
    --c_.live_;
    c_.changed_.notify_all();
  }

  std::optional<uint32_t> next_packet_frames() override {
    std::lock_guard lock(c_.mutex_);
    ++c_.polls_;
    c_.changed_.notify_all();
    // The poll is counted before the injected failure is looked at, so wait_more_polls() sees
    // failed polls too.
    if (take(FakeCaptureFailure::packet_size)) return std::nullopt;
    if (c_.packets_.empty()) return 0u;
    return static_cast<uint32_t>(c_.packets_.front().bytes.size() / platform::capture_frame_bytes);
  }

  std::optional<platform::CapturePacket> get_packet() override {
    std::lock_guard lock(c_.mutex_);
    // take() is asked first, so an injected failure is used up even when the queue is empty, and a
    // queued packet stays in place for the next call.
    if (take(FakeCaptureFailure::get_packet) || c_.packets_.empty()) return std::nullopt;
    // The packet moves into out_ because the returned pointer refers to its bytes, which must stay
    // alive until release_packet().
    c_.out_ = std::move(c_.packets_.front());
    c_.packets_.pop_front();
    const auto& p = *c_.out_;
    return platform::CapturePacket{p.null_data ? nullptr : p.bytes.data(),
                                   static_cast<uint32_t>(p.bytes.size() / platform::capture_frame_bytes), p.silent};
  }

  bool release_packet(uint32_t frames) override {
    std::lock_guard lock(c_.mutex_);
    if (take(FakeCaptureFailure::release_packet) || !c_.out_) return false;
    // A wrong frame count gives false, but the packet is released all the same.
    const bool same = frames == c_.out_->bytes.size() / platform::capture_frame_bytes;
    c_.out_.reset();
    return same;
  }

  bool process_running() override {
    std::lock_guard lock(c_.mutex_);
    return c_.running_;
  }

  void stop() override {
    std::lock_guard lock(c_.mutex_);
    ++c_.stops_;
  }

 private:
  // Uses up the injected failure if it is meant for this call, so it strikes once. The caller must
  // hold the mutex.
  bool take(FakeCaptureFailure call) {
    if (c_.failure_ != call) return false;
    c_.failure_ = FakeCaptureFailure::none;
    return true;
  }
  FakeCapture& c_;
};

void FakeCapture::queue(FakePacket packet) {
  std::lock_guard lock(mutex_);
  packets_.push_back(std::move(packet));
}

void FakeCapture::set_start_fails(bool fails) {
  std::lock_guard lock(mutex_);
  start_fails_ = fails;
}

void FakeCapture::set_process_running(bool running) {
  std::lock_guard lock(mutex_);
  running_ = running;
}

void FakeCapture::fail(FakeCaptureFailure call) {
  std::lock_guard lock(mutex_);
  failure_ = call;
}

void FakeCapture::hold_start() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeCapture::release_start() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

bool FakeCapture::wait_starts(int count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return starts_ >= count; });
}
bool FakeCapture::wait_more_polls(int n) {
  std::unique_lock lock(mutex_);
  // The target counts from now: with 7 polls so far and n = 2 the wait ends at 9.
  const int until = polls_ + n;
  return changed_.wait_for(lock, patience, [&] { return polls_ >= until; });
}

int FakeCapture::starts() {
  std::lock_guard lock(mutex_);
  return starts_;
}

int FakeCapture::stops() {
  std::lock_guard lock(mutex_);
  return stops_;
}

int FakeCapture::live_streams() {
  std::lock_guard lock(mutex_);
  return live_;
}

std::vector<uint32_t> FakeCapture::started_pids() {
  std::lock_guard lock(mutex_);
  return pids_;
}

std::unique_ptr<platform::CaptureStream> FakeCapture::start(uint32_t pid) {
  std::unique_lock lock(mutex_);
  ++starts_;
  pids_.push_back(pid);
  // Announced before the hold, so wait_starts() can return while this call is still held.
  changed_.notify_all();
  // Waiting gives up the mutex, which lets release_start() in. start_fails_ is read afterwards, so
  // a test can still set it during the hold.
  changed_.wait(lock, [&] { return !held_; });
  if (start_fails_) return nullptr;
  ++live_;
  return std::make_unique<FakeCaptureStream>(*this);
}

}  // namespace orvane::fakes
