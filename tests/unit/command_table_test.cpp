// The command table: argument decoding, its texts and one reply per request.
#include <gtest/gtest.h>

#include "fakes/fake_shell.h"
#include "main/args.h"
#include "main/commands.h"

namespace orvane {
namespace {

using fakes::CapturedReply;
using fakes::call_command;
using fakes::error_of;
using fakes::FakeApp;
using nlohmann::json;

TEST(ChannelId, Forms) {
  // The prefix is matched exactly, including its case. After it come an optional single plus and
  // decimal digits with nothing around them, so leading zeros pass and spaces, a minus or an
  // exponent do not. The number must fit in 32 bits: 4294967295 is accepted and 4294967296 is not.
  struct Case {
    const char* text;
    std::optional<uint32_t> id;
  } cases[] = {
      {"__CHANNEL__:17", 17},          {"__CHANNEL__:+7", 7},          {"__CHANNEL__:0007", 7},
      {"__CHANNEL__:0", 0},            {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", {}},  {"__CHANNEL__:", {}},           {"__CHANNEL__:+", {}},
      {"__CHANNEL__:-1", {}},          {"__CHANNEL__:++7", {}},        {"__CHANNEL__: 7", {}},
      {"__CHANNEL__:7 ", {}},          {"__channel__:7", {}},          {"7", {}},
      {"__CHANNEL__:99999999999999999999999", {}},                      {"__CHANNEL__:1e3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_channel_id(c.text), c.id) << c.text;
}

TEST(Dispatch, MatchesWholeNamesOnly) {
  FakeApp app;
  for (const char* name : {"Game_duck", "game_duck ", "game", "", "nope", "game_duck\n"}) {
    // Each name gets a fresh reply object, so a reply to one could not be hidden by another.
    auto out = std::make_shared<CapturedReply>();
    // False tells the caller that the name is unknown. Nothing is sent to the page from here, and
    // the text for that case comes from not_found_text.
    EXPECT_FALSE(dispatch_command(fakes::make_request(app, name, json::object(), out))) << name;
    EXPECT_FALSE(out->replied) << "an unknown name is dropped without a reply";
  }
  EXPECT_EQ(shell::not_found_text("nope"), "Command nope not found");
}

// Every command's first decoding failure, with the texts the page sees.
TEST(Decoding, InvalidArgumentTexts) {
  // Each command reads its arguments in a fixed order and reports the first failure alone:
  // app_audio with pid "x" and onAudio 5 complains about pid. A null onKey passes as not given, so
  // voice_keys goes on to miss key. A payload that is a json array reads as one without the key,
  // and a bad element in a list is reported under the list's key with the element's own type.
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"game_duck", json::object(),
       "invalid args `percent` for command `game_duck`: command game_duck missing required key percent"},
      {"game_duck", {{"percent", 256}}, "invalid args `percent` for command `game_duck`: invalid value: integer `256`, expected u8"},
      {"game_duck", {{"percent", -1}}, "invalid args `percent` for command `game_duck`: invalid value: integer `-1`, expected u8"},
      {"game_duck", {{"percent", 1.5}}, "invalid args `percent` for command `game_duck`: invalid type: floating point `1.5`, expected u8"},
      {"game_duck", {{"percent", "50"}}, "invalid args `percent` for command `game_duck`: invalid type: string \"50\", expected u8"},
      {"game_duck", {{"percent", nullptr}}, "invalid args `percent` for command `game_duck`: invalid type: null, expected u8"},
      {"game_duck", json::array({50}),
       "invalid args `percent` for command `game_duck`: command game_duck missing required key percent"},
      {"desktop_option", {{"enabled", true}},
       "invalid args `option` for command `desktop_option`: command desktop_option missing required key option"},
      {"desktop_option", {{"option", "tray"}, {"enabled", 1}},
       "invalid args `enabled` for command `desktop_option`: invalid type: integer `1`, expected a boolean"},
      {"app_audio", {{"pid", "x"}, {"name", "a"}, {"onAudio", 5}},
       "invalid args `pid` for command `app_audio`: invalid type: string \"x\", expected u32"},
      {"app_audio", {{"pid", 4294967296}, {"name", "a"}},
       "invalid args `pid` for command `app_audio`: invalid value: integer `4294967296`, expected u32"},
      {"app_audio", {{"pid", 1}, {"name", 2}},
       "invalid args `name` for command `app_audio`: invalid type: integer `2`, expected a string"},
      {"app_audio", {{"pid", 1}, {"name", "a"}, {"onAudio", "__CHANNEL__:x"}},
       "invalid args `onAudio` for command `app_audio`: invalid channel value `__CHANNEL__:x`, expected a string in the "
       "`__CHANNEL__:ID` format"},
      {"game_watch", {{"onGame", "__CHANNEL__:4294967296"}},
       "invalid args `onGame` for command `game_watch`: invalid channel value `__CHANNEL__:4294967296`, expected a "
       "string in the `__CHANNEL__:ID` format"},
      {"game_watch", {{"onGame", 7}}, "invalid args `onGame` for command `game_watch`: invalid type: integer `7`, expected a string"},
      {"voice_keys", {{"onKey", "__CHANNEL__:-1"}, {"key", "F"}},
       "invalid args `onKey` for command `voice_keys`: invalid channel value `__CHANNEL__:-1`, expected a string in the "
       "`__CHANNEL__:ID` format"},
      {"voice_keys", {{"onKey", nullptr}},
       "invalid args `key` for command `voice_keys`: command voice_keys missing required key key"},
      {"notify", {{"body", true}}, "invalid args `body` for command `notify`: invalid type: boolean `true`, expected a string"},
      {"overlay", {{"names", {"a", 1}}, {"corner", "x"}, {"alpha", 50}},
       "invalid args `names` for command `overlay`: invalid type: integer `1`, expected a string"},
      {"overlay", {{"names", "a"}}, "invalid args `names` for command `overlay`: invalid type: string \"a\", expected a sequence"},
      {"overlay", {{"names", json::array()}, {"corner", "x"}, {"alpha", 50}, {"metrics", 1}},
       "invalid args `metrics` for command `overlay`: invalid type: integer `1`, expected a boolean"},
      {"update_client", json::object(),
       "invalid args `install` for command `update_client`: command update_client missing required key install"},
      {"chat_window", {{"space", 1}, {"channel", 2}},
       "invalid args `thread` for command `chat_window`: command chat_window missing required key thread"},
  };
  // One app can serve the whole table, because each case fails while decoding, before its command
  // does any work.
  FakeApp app;
  for (const auto& c : cases) {
    auto out = call_command(app, c.command, c.args);
    EXPECT_EQ(error_of(out), c.error) << c.command << " " << c.args.dump();
    // A failed decoding still answers the page, and answers it once.
    EXPECT_EQ(out->count, 1);
  }
}

TEST(Decoding, BytesPayloadFailsOnTheFirstKeyedArgument) {
  FakeApp app;
  std::vector<uint8_t> bytes{1, 2, 3};
  // key is the first argument the command asks for. Optional ones are no exception: game_watch and
  // voice_keys fail on their channel here, though leaving it out of a json payload is allowed.
  struct Case {
    const char* command;
    const char* key;
  } cases[] = {{"game_watch", "onGame"}, {"game_duck", "percent"},   {"app_audio", "pid"},
               {"desktop_option", "option"}, {"voice_keys", "onKey"}, {"notify", "body"},
               {"overlay", "names"},     {"update_client", "install"}, {"chat_window", "space"}};
  for (const auto& c : cases) {
    // The text names the command twice and the key twice, once in the common front part and once
    // in the reason.
    std::string expected = std::string("invalid args `") + c.key + "` for command `" + c.command + "`: command " +
                           c.command + " expected a value for key " + c.key + " but the IPC call used a bytes payload";
    EXPECT_EQ(error_of(call_command(app, c.command, bytes)), expected);
  }
}

TEST(Decoding, OptionalArgumentsAbsentOrNullAreNone) {
  // A key that is missing and a key set to null have to give the same result, so the loop runs the
  // same checks on both payloads.
  shell::Payload absent = json::object();
  shell::Payload null_values = json{{"onGame", nullptr}, {"metrics", nullptr}};
  for (const auto* p : {&absent, &null_values}) {
    ArgReader args("x", *p);
    // There are two layers. The outer value says that decoding worked, and the inner optional says
    // whether the page gave an argument. The ASSERT covers the outer one before the next line
    // dereferences it.
    ASSERT_TRUE(args.optional_channel("onGame"));
    EXPECT_EQ(*args.optional_channel("onGame"), std::nullopt);
    ASSERT_TRUE(args.optional_boolean("metrics"));
    EXPECT_EQ(*args.optional_boolean("metrics"), std::nullopt);
  }
  // The extra key is ignored: a payload may hold more than the command reads.
  shell::Payload given = json{{"onGame", "__CHANNEL__:+7"}, {"metrics", false}, {"extra", {1, 2}}};
  ArgReader args("x", given);
  EXPECT_EQ(*args.optional_channel("onGame"), 7u);
  // A given false has to stay distinct from an absent value, which would compare as nullopt.
  EXPECT_EQ(*args.optional_boolean("metrics"), false);
}

TEST(Decoding, AcceptedRanges) {
  // The numbers sit on the edges: 0 and 255 for u8, 4294967295 for u32. One more in either case is
  // refused, as the error texts for 256 and 4294967296 show.
  shell::Payload p = json{{"a", 0}, {"b", 255}, {"c", 4294967295u}, {"d", "text"}, {"e", json::array({"x", "y"})}};
  ArgReader args("x", p);
  EXPECT_EQ(*args.u8("a"), 0);
  EXPECT_EQ(*args.u8("b"), 255);
  EXPECT_EQ(*args.u32("c"), 4294967295u);
  EXPECT_EQ(*args.text("d"), "text");
  EXPECT_EQ(*args.texts("e"), (std::vector<std::string>{"x", "y"}));
}

TEST(Dispatch, AsynchronousCommandsDecodeOnThePool) {
  FakeApp app;
  // Tasks now wait until run_tasks is called, which makes visible what happens on the calling
  // thread and what happens later.
  app.run_tasks_inline = false;
  auto out = std::make_shared<CapturedReply>();
  // Dispatch reports success because the name is known, although the empty arguments are bound to
  // fail. That failure surfaces when the task runs and decodes them.
  ASSERT_TRUE(dispatch_command(fakes::make_request(app, "chat_window", json::object(), out)));
  EXPECT_FALSE(out->replied) << "the event thread does not decode or wait";
  app.run_tasks();
  // The single reply arrives after the task has run, and it is the decoding error.
  EXPECT_EQ(out->count, 1);
  EXPECT_FALSE(out->reply.ok);
}

}  // namespace
}  // namespace orvane
