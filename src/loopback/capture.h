#pragma once
// Streams the sound of one listed application, with its child processes, to the page as raw PCM
// on its onAudio channel: a start byte 0x01, audio chunks, and always an empty end message.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio.h"
#include "platform/capture.h"
#include "platform/processes.h"
#include "shell/shell.h"
#include "support/worker_slot.h"

namespace orvane {

// The capture's control slot; emptying it ends the running capture.
extern WorkerSlot capture_slot;

inline constexpr auto capture_period = std::chrono::milliseconds(16);
// 100 ms of audio: a cycle sends its chunk once it holds this much and packets remain.
inline constexpr std::size_t capture_chunk_limit = 19'200;
inline constexpr uint8_t capture_start_byte = 0x01;

struct CaptureJob {
  StopReceiver stop;
  uint32_t pid = 0;
  std::string name;
  std::unique_ptr<shell::PageChannel> channel;
};

// What a capture needs of the OS; they outlive every capture thread.
struct CaptureFacilities {
  platform::Audio& audio;
  platform::Processes& processes;
  platform::Capture& capture;
};

// Replaces the running capture: stops it, and starts a new one when the page passed a channel.
// The error text when no capture thread can be started.
shell::Status app_audio(shell::App& app, const shell::PageRef& page, uint32_t pid, std::string name,
                        std::optional<uint32_t> on_audio);

// Ends any loopback capture; does not wait for it.
void stop_capture();

// Runs one capture, then sends the end message whatever happened.
void capture_thread(CaptureJob job, CaptureFacilities facilities);

// One whole capture: the checks, the start, and the streaming loop.
void run_capture(CaptureFacilities facilities, uint32_t pid, const std::string& name, StopReceiver& stop,
                 shell::PageChannel& channel);

}  // namespace orvane
