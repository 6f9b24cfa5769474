#include "loopback/capture.h"

#include <vector>

#include "loopback/sound_apps.h"
#include "platform/facilities.h"
#include "support/threads.h"

namespace orvane {

WorkerSlot capture_slot;

namespace {

enum class Drain { ok, failed };

// Drains what the engine holds into `pending`, up to one chunk's worth while packets remain.
Drain drain(platform::CaptureStream& stream, std::vector<uint8_t>& pending) {
  for (;;) {
    auto frames = stream.next_packet_frames();
    if (!frames) return Drain::failed;
    if (*frames == 0 || pending.size() >= capture_chunk_limit) return Drain::ok;
    auto packet = stream.get_packet();
    if (!packet) return Drain::failed;
    const std::size_t bytes = std::size_t{packet->frames} * platform::capture_frame_bytes;
    if (packet->data == nullptr || packet->silent) {
      pending.insert(pending.end(), bytes, uint8_t{0});
    } else {
      pending.insert(pending.end(), packet->data, packet->data + bytes);
    }
    if (!stream.release_packet(packet->frames)) return Drain::failed;
  }
}

}  // namespace

shell::Status app_audio(shell::App& app, const shell::PageRef& page, uint32_t pid, std::string name,
                        std::optional<uint32_t> on_audio) {
  // Held for the whole call, so two calls can never leave two captures streaming to stay.
  auto slot = capture_slot.hold();
  slot.stop();
  if (!on_audio) return {};

  auto channel = app.channel(page, *on_audio);
  auto& f = app.facilities();
  return slot.replace(f.threads, [pid, name = std::move(name), channel = std::move(channel),
                                  facilities = CaptureFacilities{*f.audio, *f.processes, *f.capture}](
                                     StopReceiver stop) mutable {
    capture_thread(CaptureJob{std::move(stop), pid, std::move(name), std::move(channel)}, facilities);
  });
}

void stop_capture() { capture_slot.stop(); }

void capture_thread(CaptureJob job, CaptureFacilities facilities) {
  try {
    run_capture(facilities, job.pid, job.name, job.stop, *job.channel);
  } catch (...) {
    // A failure inside the capture ends it like any other: the page still gets its end message.
  }
  job.channel->send_bytes({});
}

void run_capture(CaptureFacilities facilities, uint32_t pid, const std::string& name, StopReceiver& stop,
                 shell::PageChannel& channel) {
  auto audio_thread = facilities.audio.start_thread();
  if (!audio_thread) return;
  // The process stays open until the capture ends.
  auto process = open_audio_process(facilities.audio, facilities.processes, pid);
  if (!process) return;
  if (!has_active_session(facilities.audio, pid)) return;
  // Byte for byte: the page passes the listed name unchanged.
  if (name != process->file_name) return;

  auto stream = facilities.capture.start(pid);
  if (!stream) return;
  const uint8_t start = capture_start_byte;
  if (!channel.send_bytes({&start, 1})) return;

  for (;;) {
    // A stop is seen only here, once the stream runs.
    if (stop.wait_for(capture_period) == WaitResult::stopped) break;
    if (!stream->process_running()) break;
    std::vector<uint8_t> pending;
    // A failure, of the stream or of a send, ends the capture without stopping the stream.
    if (drain(*stream, pending) == Drain::failed) return;
    if (!pending.empty() && !channel.send_bytes(pending)) return;
  }
  stream->stop();
}

}  // namespace orvane
