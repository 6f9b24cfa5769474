/*
 * Finds which processes of the user's session are playing sound and writes them as a JSON map of
 * process id to file name. sound_apps starts the audio work, list_audio_apps walks the active
 * sessions, and open_audio_process decides for each owner whether it may be listed. The capture
 * code runs the same open_audio_process and has_active_session, so a process refused here cannot
 * be captured either.
 */
#include "loopback/sound_apps.h"

#include <nlohmann/json.hpp>

#include "platform/audio_sessions.h"
#include "support/utf16.h"

namespace orvane {

namespace {

constexpr std::string_view browser_host_name = "msedgewebview2.exe";

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string image_file_name(std::u16string_view path) {
  auto slash = path.rfind(u'\\');
  if (slash != std::u16string_view::npos) path.remove_prefix(slash + 1);
  return utf16_to_utf8(path);
}

std::optional<AudioProcess> open_audio_process(platform::Audio& audio, platform::Processes& processes,
                                               uint32_t pid) {
  // The system sounds report process 0.
  if (pid == 0) return std::nullopt;
  const uint32_t own = processes.current_pid();
  if (pid == own) return std::nullopt;
  auto session = processes.session_of(pid);
  auto own_session = processes.session_of(own);
  // An unknown session on either side counts as a mismatch, so the process is refused.
  if (!session || !own_session || *session != *own_session) return std::nullopt;
  auto handle = audio.open_process(pid);
  if (!handle) return std::nullopt;
  auto path = handle->image_path();
  if (!path) return std::nullopt;
  auto name = image_file_name(*path);
  // The embedded browser's own processes.
  if (equals_ascii_nocase(name, browser_host_name)) return std::nullopt;
  return AudioProcess{std::move(handle), std::move(name)};
}

void list_audio_apps(platform::Audio& audio, platform::Processes& processes, AudioAppMap& map) {
  platform::walk_active_sessions(audio, [&](platform::AudioSession&, uint32_t owner) {
    auto process = open_audio_process(audio, processes, owner);
    // A process with several active sessions writes the same key again, so it is listed once.
    if (process) map[owner] = std::move(process->file_name);
  });
}

bool has_active_session(platform::Audio& audio, uint32_t pid) {
  bool found = false;
  platform::walk_active_sessions(audio, [&](platform::AudioSession&, uint32_t owner) { found = found || owner == pid; });
  return found;
}

std::string audio_app_map_json(const AudioAppMap& map) {
  // Built by hand: a JSON object of the library sorts its keys as text, not as numbers.
  std::string out = "{";
  // Ids 56 and 1234 come out in that order; sorted as text, 1234 would be first.
  for (const auto& [pid, name] : map) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += std::to_string(pid);
    out += "\":";
    // Invalid UTF-8 in a name is replaced; the library's default handler would throw.
    out += nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  out += '}';
  return out;
}

std::string sound_apps(platform::Audio& audio, platform::Processes& processes) {
  AudioAppMap map;
  // The started audio work lives until this statement ends, so it covers the listing. If it cannot
  // start, the map stays empty and the reply is {}.
  if (auto com = audio.start_thread()) list_audio_apps(audio, processes, map);
  return audio_app_map_json(map);
}

}  // namespace orvane
