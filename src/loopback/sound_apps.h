#pragma once
// The applications of the user's session that are playing sound now.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio.h"
#include "platform/processes.h"

namespace orvane {

// Process id to executable file name, in ascending order of the id.
using AudioAppMap = std::map<uint32_t, std::string>;

struct AudioProcess {
  std::unique_ptr<platform::AudioProcessHandle> handle;
  std::string file_name;
};

// Starts the audio work on the calling thread, lists, and ends it: the reply's JSON text.
std::string sound_apps(platform::Audio& audio, platform::Processes& processes);

// Needs the audio work started on the calling thread.
void list_audio_apps(platform::Audio& audio, platform::Processes& processes, AudioAppMap& map);

std::optional<AudioProcess> open_audio_process(platform::Audio& audio, platform::Processes& processes,
                                               uint32_t pid);

// Needs the audio work started on the calling thread.
bool has_active_session(platform::Audio& audio, uint32_t pid);

std::string audio_app_map_json(const AudioAppMap& map);

// The part of a Win32 path after its last backslash, as text.
std::string image_file_name(std::u16string_view path);

}  // namespace orvane
