// The X11 key reader against a real X server (a private Xvfb per test, so the key presses reach
// no other test's windows), with keys pressed through the XTest extension.
// gtest first: the X11 headers define macros such as None that clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
// clang-format on
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fakes/eventually.h"
#include "platform/input_linux.h"

// Checks which keys and which active window a reader reports while a second connection, control,
// changes them on the server. Each X11Keys test starts its own Xvfb and points DISPLAY at it
// before opening a connection. The helpers that make changes end with XSync, so the server has
// handled a change when they return, though the reader may learn of it later. Reading goes in
// cycles: foreground_window() begins one, and key_down() answers from that cycle's snapshot, so
// the order of these calls matters.
extern char** environ;

namespace orvane::platform {
namespace {

// Param: whether the reader follows the server's key events (RECORD) or asks for the keymap each
// cycle, as it does where the server lacks that extension.
class X11Keys : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string fd = std::to_string(fds[1]);
    // With -displayfd Xvfb picks a free display and writes its number to the pipe once it takes
    // connections, so parallel tests need no agreed numbers.
    std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24"};
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&server, "Xvfb", nullptr, nullptr, const_cast<char**>(argv.data()), environ), 0);
    // With the parent's write end closed, the read loop meets end of file if Xvfb exits early,
    // instead of blocking for good.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    control = XOpenDisplay(nullptr);
    ASSERT_NE(control, nullptr);
    int major = 0, minor = 0;
    ASSERT_TRUE(XRecordQueryVersion(control, &major, &minor));
  }
  void TearDown() override {
    // Closed before the server is stopped: Xlib ends the whole process when it finds a connection
    // broken.
    if (control) XCloseDisplay(control);
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  }

  static void key(KeySym sym, bool down) {
    KeyCode code = XKeysymToKeycode(control, sym);
    ASSERT_NE(code, 0) << XKeysymToString(sym);
    XTestFakeKeyEvent(control, code, down, 0);
    XSync(control, False);
  }
  static void set_active(Window w) {
    Atom active = XInternAtom(control, "_NET_ACTIVE_WINDOW", False);
    // There is no window manager here, so the test sets the property itself. Xlib takes format 32
    // data as an array of longs, which is why the address of a Window can be passed as one
    // element.
    XChangeProperty(control, DefaultRootWindow(control), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&w), 1);
    XSync(control, False);
  }
  static bool foreground_becomes(KeyReader& reader, uint64_t expected) {
    return fakes::eventually([&] { return reader.foreground_window() == expected; });
  }

  // The key's state as the poller sees it, after at most a second of cycles.
  static bool becomes(KeyReader& reader, uint32_t code, bool down) {
    return fakes::eventually([&] {
      // Called for its effect: it starts a new cycle, without which each try would read the same
      // snapshot.
      reader.foreground_window();
      return reader.key_down(code) == down;
    });
  }

  pid_t server = 0;
  static inline Display* control = nullptr;
};

TEST_P(X11Keys, ReadsEveryKeyThePollerAsksFor) {
  auto reader = open_x11_keys(GetParam());
  struct Case {
    uint32_t code;
    KeySym sym;
  } cases[] = {
      {'A', XK_a},           {'M', XK_m},         {'Z', XK_z},           {'0', XK_0},
      {'9', XK_9},           {0x60, XK_KP_0},     {0x69, XK_KP_9},       {vk::space, XK_space},
      {vk::caps_lock, XK_Caps_Lock}, {vk::backquote, XK_grave}, {vk::left_shift, XK_Shift_L},
      {vk::right_shift, XK_Shift_R}, {vk::shift, XK_Shift_L}, {vk::shift, XK_Shift_R},
      {vk::control, XK_Control_L},   {vk::control, XK_Control_R}, {vk::left_win, XK_Super_L},
      {vk::right_win, XK_Super_R},
  };
  // vk::shift and vk::control stand twice because the code without a side must answer for either
  // key. Each key is released before the next round, so a round starts with its code up.
  for (const auto& c : cases) {
    SCOPED_TRACE(XKeysymToString(c.sym));
    reader->foreground_window();
    EXPECT_FALSE(reader->key_down(c.code));
    key(c.sym, true);
    EXPECT_TRUE(becomes(*reader, c.code, true));
    key(c.sym, false);
    EXPECT_TRUE(becomes(*reader, c.code, false));
  }
  // Sides are told apart where the poller asks for one side.
  key(XK_Shift_R, true);
  ASSERT_TRUE(becomes(*reader, vk::right_shift, true));
  EXPECT_FALSE(reader->key_down(vk::left_shift));
  EXPECT_TRUE(reader->key_down(vk::right_shift));
  // Codes outside the table are never down.
  EXPECT_FALSE(reader->key_down(0x0D));
  EXPECT_FALSE(reader->key_down(0x1000));
}

TEST_P(X11Keys, OneSnapshotPerCycle) {
  auto reader = open_x11_keys(GetParam());
  reader->foreground_window();
  EXPECT_FALSE(reader->key_down('A'));
  key(XK_a, true);
  // Gives the press time to reach the reader, so that the old answer below comes from the snapshot
  // and not from delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(reader->key_down('A'));  // same cycle
  EXPECT_TRUE(becomes(*reader, 'A', true));
}

TEST_P(X11Keys, HeldKeyStaysDownThroughAutorepeat) {
  auto reader = open_x11_keys(GetParam());
  // Repeat begins after 100 ms and comes every 10 ms. The 40 cycles of 16 ms last at least 640 ms,
  // so the key repeats for about 540 ms, and X clients by default see repeats as release and press
  // pairs, which must not read as a release.
  XkbSetAutoRepeatRate(control, XkbUseCoreKbd, 100, 10);
  XAutoRepeatOn(control);
  XSync(control, False);
  key(XK_a, true);
  ASSERT_TRUE(becomes(*reader, 'A', true));
  for (int cycle = 0; cycle < 40; ++cycle) {  // well past the repeat delay
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    reader->foreground_window();
    ASSERT_TRUE(reader->key_down('A')) << "cycle " << cycle;
  }
  key(XK_a, false);
  EXPECT_TRUE(becomes(*reader, 'A', false));
}

TEST_P(X11Keys, KeysHeldBeforeTheReaderOpens) {
  // Pressed before the reader exists, so a reader following events gets none for this press and
  // has to learn the starting state another way.
  key(XK_Control_L, true);
  auto reader = open_x11_keys(GetParam());
  reader->foreground_window();
  EXPECT_TRUE(reader->key_down(vk::control));
  key(XK_Control_L, false);
  EXPECT_TRUE(becomes(*reader, vk::control, false));
}

TEST_P(X11Keys, FollowsTheActiveWindow) {
  Window a = XCreateSimpleWindow(control, DefaultRootWindow(control), 0, 0, 10, 10, 0, 0, 0);
  Window b = XCreateSimpleWindow(control, DefaultRootWindow(control), 0, 0, 10, 10, 0, 0, 0);
  set_active(a);
  auto reader = open_x11_keys(GetParam());
  EXPECT_EQ(reader->foreground_window(), a);
  set_active(b);
  EXPECT_TRUE(foreground_becomes(*reader, b));
  XDeleteProperty(control, DefaultRootWindow(control), XInternAtom(control, "_NET_ACTIVE_WINDOW", False));
  XSync(control, False);
  EXPECT_TRUE(foreground_becomes(*reader, 0));
  XDestroyWindow(control, a);
  XDestroyWindow(control, b);
}

INSTANTIATE_TEST_SUITE_P(Server, X11Keys, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "KeyEvents" : "KeymapEachCycle"; });

TEST(X11KeysWithoutDisplay, NothingIsDown) {
  const char* saved = std::getenv("DISPLAY");
  // Copied before setenv, which may invalidate the string getenv returned; saved then only tells
  // whether DISPLAY was set.
  std::string value = saved ? saved : "";
  setenv("DISPLAY", ":9999", 1);
  auto reader = make_input()->open();
  EXPECT_EQ(reader->foreground_window(), 0u);
  EXPECT_FALSE(reader->key_down(vk::control));
  if (saved) setenv("DISPLAY", value.c_str(), 1);
  else unsetenv("DISPLAY");
}

}  // namespace
}  // namespace orvane::platform
