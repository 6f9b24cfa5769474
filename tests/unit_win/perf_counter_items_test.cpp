// Reading the GPU engine counter array without trusting its name pointers.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/perf_win.h"

namespace orvane::platform {
namespace {

// Items first, then the names they point at, in one buffer as PDH returns it.
struct Array {
  std::vector<CounterValueItem> buffer;
  wchar_t* text(std::size_t item_slot) { return reinterpret_cast<wchar_t*>(&buffer[item_slot]); }
  // Writes a NUL-terminated name into the slots from `slot` on and returns it.
  const wchar_t* name(std::size_t slot, const wchar_t* s) {
    std::memcpy(text(slot), s, (wcslen(s) + 1) * sizeof(wchar_t));
    return text(slot);
  }
};

TEST(CounterItems, ChecksEveryItem) {
  Array a;
  a.buffer.resize(10);
  const wchar_t* good = a.name(5, L"pid_1_luid_x");
  const wchar_t* other = a.name(7, L"pid_2_luid_y");
  wchar_t outside[] = L"pid_3_luid_z";
  a.buffer[0] = {good, 0, 10};
  a.buffer[1] = {other, 1, 20};
  a.buffer[2] = {good, 2, 30};  // neither valid nor new data
  a.buffer[3] = {outside, 0, 40};
  a.buffer[4] = {reinterpret_cast<const wchar_t*>(reinterpret_cast<const char*>(good) + 1), 0, 50};  // odd
  auto items = read_counter_items(a.buffer, 5);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].name, "pid_1_luid_x");
  EXPECT_EQ((*items)[0].value, 10);
  EXPECT_EQ((*items)[1].name, "pid_2_luid_y");

  // The count never reaches past the buffer.
  EXPECT_EQ(read_counter_items(a.buffer, 1000)->size(), 2u);
}

TEST(CounterItems, NameWithoutItsNulVoidsTheReading) {
  Array a;
  a.buffer.resize(40);  // room for far more than 240 units
  wchar_t* long_name = a.text(1);
  for (int i = 0; i < 300; ++i) long_name[i] = L'a';
  long_name[300] = L'\0';
  a.buffer[0] = {long_name, 0, 1};
  EXPECT_FALSE(read_counter_items(a.buffer, 1));

  long_name[239] = L'\0';  // 239 units and the NUL: within the limit
  ASSERT_TRUE(read_counter_items(a.buffer, 1));
  EXPECT_EQ((*read_counter_items(a.buffer, 1))[0].name.size(), 239u);

  // A name running to the end of the buffer without a NUL.
  Array b;
  b.buffer.resize(3);
  wchar_t* tail = b.text(1);
  for (int i = 0; i < 24; ++i) tail[i] = L'b';
  b.buffer[0] = {tail, 1, 1};
  EXPECT_FALSE(read_counter_items(b.buffer, 1));
}

}  // namespace
}  // namespace orvane::platform
