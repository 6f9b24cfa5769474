/*
 * Polls the keyboard on a worker thread and tells the page when push-to-talk changes or a voice
 * shortcut is pressed. voice_keys swaps the worker in its slot, and voice_keys_thread compares
 * each cycle's key state with the previous one so that only changes are sent.
 */
#include "desktop/voice_keys.h"

#include "platform/facilities.h"
#include "support/threads.h"

namespace orvane {

WorkerSlot voice_keys_slot;

namespace {

bool is_one_of(std::string_view text, char first, char last) {
  return text.size() == 1 && text[0] >= first && text[0] <= last;
}

struct Flags {
  bool talk = false, mic = false, deaf = false;
};

constexpr uint32_t vk_m = 0x4D;
constexpr uint32_t vk_d = 0x44;

}  // namespace

uint32_t voice_key_code(std::string_view name) {
  using namespace platform;
  // The virtual-key codes of letters and digits equal their ASCII codes: "KeyM" gives 0x4D. Longer
  // names such as "NumpadAdd" fail the one-character test and end at 0.
  if (name.starts_with("Key") && is_one_of(name.substr(3), 'A', 'Z')) return static_cast<uint8_t>(name[3]);
  if (name.starts_with("Digit") && is_one_of(name.substr(5), '0', '9')) return static_cast<uint8_t>(name[5]);
  if (name.starts_with("Numpad") && is_one_of(name.substr(6), '0', '9'))
    return vk::numpad0 + static_cast<uint32_t>(name[6] - '0');
  if (name == "Space") return vk::space;
  if (name == "CapsLock") return vk::caps_lock;
  if (name == "Backquote") return vk::backquote;
  if (name == "ShiftLeft") return vk::left_shift;
  if (name == "ShiftRight") return vk::right_shift;
  return 0;
}

shell::Status voice_keys(shell::App& app, const shell::PageRef& page, std::optional<uint32_t> on_key,
                         std::string_view key) {
  // Held for the whole call, so two calls can never leave two pollers.
  auto slot = voice_keys_slot.hold();
  // Comes before anything that can fail, so a call without a channel or with an error leaves no
  // poller running.
  slot.stop();
  if (!on_key) return {};

  auto channel = app.channel(page, *on_key);
  auto window = app.get_window(page.label);
  if (!window) return std::unexpected(std::string(window_handle_unavailable));
  auto handle = window->native_handle();
  if (!handle) return std::unexpected(std::string(window_handle_unavailable));

  // A code of 0 disables push-to-talk only; the poller still starts for the two shortcuts.
  uint32_t key_code = voice_key_code(key);
  auto& facilities = app.facilities();
  auto& input = *facilities.input;
  // The reader is opened on the poller's thread: on Linux that connects to the display, which may wait.
  return slot.replace(facilities.threads, [channel = std::move(channel), own = *handle, key_code,
                                           &input](StopReceiver stop) mutable {
    voice_keys_thread(std::move(stop), std::move(channel), own, key_code, input.open());
  });
}

void voice_keys_thread(StopReceiver stop, std::unique_ptr<shell::PageChannel> channel, uint64_t own_window,
                       uint32_t key_code, std::unique_ptr<platform::KeyReader> keys) {
  using namespace platform;
  Flags previous;
  // The wait for the stop signal doubles as the cycle's timer, so a stop ends it without waiting
  // out the period.
  while (stop.wait_for(voice_keys_period) == WaitResult::timeout) {
    const bool in_front = keys->foreground_window() == own_window;

    Flags now;
    // Control suppresses talk, so pressing it while talking sends "release". Bringing the own
    // window to the front does the same.
    if (keys->key_down(vk::control)) {
      if (keys->key_down(vk::shift)) {
        now.mic = keys->key_down(vk_m);
        now.deaf = keys->key_down(vk_d);
      }
    } else if (!in_front && key_code != 0) {
      now.talk = !keys->key_down(vk::left_win) && !keys->key_down(vk::right_win) && keys->key_down(key_code);
    }

    // Literal texts: a cycle allocates nothing of its own.
    if (now.talk != previous.talk && !channel->send_json(now.talk ? "\"talk\"" : "\"release\"")) return;
    // Fires on the press only. Since previous is updated in front as well, a shortcut pressed
    // there and held while switching away is not reported late.
    if (now.mic && !previous.mic && !in_front && !channel->send_json("\"mic\"")) return;
    if (now.deaf && !previous.deaf && !in_front && !channel->send_json("\"deaf\"")) return;
    previous = now;
  }
}

}  // namespace orvane
