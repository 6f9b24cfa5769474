/*
 * Checks the stop signal that workers wait on, the slot that holds its sending end, and the UTF-16
 * conversions. Dropping the sender is itself the signal, so a slot stops its worker by replacing
 * or releasing the sender. The conversions turn malformed input into U+FFFD instead of failing.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/stop_channel.h"
#include "support/utf16.h"
#include "fakes/fake_threads.h"
#include "support/worker_slot.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(StopChannel, TimeoutUntilTheSenderIsDropped) {
  auto [sender, receiver] = make_stop_channel();
  EXPECT_EQ(receiver.wait_for(1ms), WaitResult::timeout);
  // The sender moves into a local of the thread and is dropped there, before join returns.
  std::thread t([s = std::move(sender)]() mutable { StopSender gone = std::move(s); });
  t.join();
  EXPECT_EQ(receiver.wait_for(10s), WaitResult::stopped);
  EXPECT_TRUE(receiver.stopped());
}

TEST(StopChannel, ReplacingTheSenderInASlotStopsTheOldWorker) {
  WorkerSlot slot;
  // fill hands back the receiving end, which shows what a worker in the slot would see.
  auto first = fakes::fill(slot);
  auto second = fakes::fill(slot);
  EXPECT_TRUE(first.stopped());
  EXPECT_FALSE(second.stopped());
  slot.stop();
  EXPECT_TRUE(second.stopped());
  EXPECT_FALSE(slot.filled());
}

TEST(Utf16, RoundTripAndReplacement) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"cs2.exe", "cs2.exe"},
      {u"Игра.exe", "Игра.exe"},
      {std::u16string{u'a', char16_t(0xD83D), char16_t(0xDE00)}, "a\xF0\x9F\x98\x80"},
      {std::u16string{u'a', char16_t(0xD800), u'b'}, "a\xEF\xBF\xBD" "b"},
      {std::u16string{char16_t(0xDC00)}, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.in), c.out);
  EXPECT_EQ(utf8_to_utf16("Игра"), u"Игра");
  // The byte FF cannot occur in valid UTF-8.
  EXPECT_EQ(utf8_to_utf16("a\xFF"), (std::u16string{u'a', char16_t(0xFFFD)}));
}

}  // namespace
}  // namespace orvane
