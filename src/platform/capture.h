#pragma once
// Per-application loopback capture: the sound of one process and its descendants, converted by
// the audio system to 48,000 Hz stereo 16-bit PCM and read packet by packet. On Linux the sound
// server's record streams on the tree's playback streams stand in for Windows process loopback.
#include <cstdint>
#include <memory>
#include <optional>

namespace orvane::platform {

// The capture format: 48,000 frames per second of two signed 16-bit little-endian samples.
inline constexpr uint32_t capture_rate = 48'000;
inline constexpr uint32_t capture_channels = 2;
inline constexpr uint32_t capture_frame_bytes = 4;

// The packet at the head of the stream; valid until release_packet.
struct CapturePacket {
  const uint8_t* data = nullptr;  // may be null: then the packet counts as silence
  uint32_t frames = 0;
  bool silent = false;
};

// A started stream. Dropping it releases it without stopping it first.
struct CaptureStream {
  virtual ~CaptureStream() = default;
  // Frames in the next packet, 0 when none waits; none on failure.
  virtual std::optional<uint32_t> next_packet_frames() = 0;
  // None on failure.
  virtual std::optional<CapturePacket> get_packet() = 0;
  virtual bool release_packet(uint32_t frames) = 0;
  // Whether the captured process still runs; false when that cannot be told.
  virtual bool process_running() = 0;
  virtual void stop() = 0;
};

// Called on a thread whose audio work (COM on Windows) has been started.
struct Capture {
  virtual ~Capture() = default;
  // Activates, initialises and starts the capture of `pid`'s process tree; none on any failure.
  virtual std::unique_ptr<CaptureStream> start(uint32_t pid) = 0;
};

std::unique_ptr<Capture> make_capture();

}  // namespace orvane::platform
