// Messages of the page bridge's privileged half, and the check of who sent them.
#include <gtest/gtest.h>

#include "shell/bridge_message.h"
#include "shell/context.h"
#include "support/json_text.h"

namespace orvane::shell {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Table-driven checks of how a page's message is parsed, how a reply is written, and which address
// a call is credited with. A message is a JSON head, and a call adds a line break and a payload
// marked a for JSON or b for base64. TopDocument compares the identity and address from a head
// with the committed document, and the address it returns is what the access check matches with
// the grants. This head ends without a line break so that each case can add its own payload.
constexpr const char* head_call = R"({"k":"call","d":"ab12","u":"https://web.example/x","c":"game_duck"})";

TEST(BridgeMessage, Parses) {
  struct Case {
    std::string text;
    BridgeMessage::Kind kind;
    std::string command;
    Payload payload;
  };
  // AQID is base64 for the bytes 1, 2 and 3, and a b with nothing after it is a valid empty byte
  // payload. Among the expected values, json{{"percent", 1}} makes an object, since its element is
  // a pair starting with a string, while json{1, 2} makes an array.
  const Case cases[] = {
      {R"({"k":"hello","d":"ab12","u":"https://web.example/x"})", BridgeMessage::Kind::hello, "", json(nullptr)},
      {std::string(head_call) + "\na{\"percent\":1}", BridgeMessage::Kind::call, "game_duck", json{{"percent", 1}}},
      {std::string(head_call) + "\na[1,2]", BridgeMessage::Kind::call, "game_duck", json{1, 2}},
      {std::string(head_call) + "\nbAQID", BridgeMessage::Kind::call, "game_duck", std::vector<uint8_t>{1, 2, 3}},
      {std::string(head_call) + "\nb", BridgeMessage::Kind::call, "game_duck", std::vector<uint8_t>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = parse_bridge_message(c.text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_EQ(m->identity, "ab12");
    EXPECT_EQ(m->url, "https://web.example/x");
    EXPECT_EQ(m->command, c.command);
    // The null payload in the hello row only fills the field and is not compared.
    if (c.kind == BridgeMessage::Kind::call) {
      EXPECT_EQ(m->payload, c.payload);
    }
  }
}

TEST(BridgeMessage, RefusesMalformed) {
  // The raw literals are joined to ordinary ones such as "\na{}" because only there \n is a real
  // line break. A line break alone shows that a call needs the payload mark too, and the { and
  // @@@@ rows that the payload itself must decode.
  const std::string cases[] = {
      "",
      "null",
      "\"text\"",
      R"({"t":"0123456789abcdef","c":"game_duck","a":{"percent":1}})",  // no identity
      R"({"k":"hello","u":"https://web.example/"})",
      R"({"k":"hello","d":"","u":"https://web.example/"})",
      R"({"k":"hello","d":7,"u":"https://web.example/"})",
      R"({"k":"hello","d":"ab12"})",
      R"({"k":"hello","d":"ab12","u":"https://web.example/"})" "\na{}",  // a hello carries nothing
      R"({"k":"other","d":"ab12","u":"https://web.example/"})" "\na{}",
      R"({"k":"call","d":"ab12","u":"https://web.example/","c":"game_duck"})",  // no payload
      R"({"k":"call","d":"ab12","u":"https://web.example/","c":"game_duck"})" "\n",
      R"({"k":"call","d":"ab12","u":"https://web.example/","c":"game_duck"})" "\nx{}",
      R"({"k":"call","d":"ab12","u":"https://web.example/","c":"game_duck"})" "\na{",
      R"({"k":"call","d":"ab12","u":"https://web.example/","c":"game_duck"})" "\nb@@@@",
      R"({"k":"call","d":"ab12","u":"https://web.example/","c":5})" "\na{}",
      R"({"k":"call","d":"ab12","u":"https://web.example/"})" "\na{}",
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_bridge_message(text)) << text;
}

// The JSON reader stops at a NUL byte, so what follows one must not be ignored.
TEST(BridgeMessage, RefusesNulBytes) {
  const std::string nul(1, '\0');
  // Both are well formed until a NUL is added: hello parses alone, and call parses with a payload,
  // as in the Parses test. A reader stopping at the NUL would take the hello and miss the second
  // object, or take percent 1 and miss percent 2.
  const std::string hello = R"({"k":"hello","d":"ab12","u":"https://web.example/x"})";
  const std::string call = head_call;
  const std::string cases[] = {
      // in the head
      hello + nul,
      hello + nul + R"({"k":"call"})",
      R"({"k":"hello","d":"ab12)" + nul + R"(","u":"https://web.example/x"})",
      R"({"k":"call","d":"ab12","u":"https://web.example/x","c":"game)" + nul + R"(_duck"})" "\na{}",
      call + nul + "\na{}",
      // escaped, in the identity or the address
      R"({"k":"hello","d":"ab12\u0000","u":"https://web.example/x"})",
      R"({"k":"hello","d":"ab12","u":"https://web.example/x\u0000"})",
      R"({"k":"call","d":"\u0000ab12","u":"https://web.example/x","c":"game_duck"})" "\na{}",
      // in the arguments
      call + "\na{\"percent\":1}" + nul,
      call + "\na{\"percent\":1}" + nul + "{\"percent\":2}",
      call + "\na{\"name\":\"a" + nul + "b\"}",
      call + "\na" + nul + "{}",
      call + "\nbAQID" + nul,
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_bridge_message(text)) << json_text(text);
  // Escaped inside the arguments it is data, not a NUL of the text.
  auto m = parse_bridge_message(call + R"(
a{"name":"a\u0000b"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, Payload(json{{"name", "a" + nul + "b"}}));
}

TEST(BridgeReply, Forms) {
  // success() takes finished JSON text and the reply carries it as it is, with null as the
  // default, while error() takes plain text that the reply quotes. A success value that is not
  // JSON, such as a lone {, gives no reply at all.
  EXPECT_EQ(reply_message(Reply::success()), R"({"ok":true,"v":null})");
  EXPECT_EQ(reply_message(Reply::success(R"({"version":"0.7.1"})")), R"({"ok":true,"v":{"version":"0.7.1"}})");
  EXPECT_EQ(reply_message(Reply::error("Command x not allowed by ACL")),
            R"({"ok":false,"v":"Command x not allowed by ACL"})");
  EXPECT_FALSE(reply_message(Reply::success("{")));
  // A NUL reaches the page escaped, or the reply is malformed.
  EXPECT_EQ(reply_message(Reply::error("no such\0device"s)), R"({"ok":false,"v":"no such\u0000device"})");
  EXPECT_EQ(reply_message(Reply::success(json_text(json{{"name", "a\0b"s}}))), R"({"ok":true,"v":{"name":"a\u0000b"}})");
  EXPECT_FALSE(reply_message(Reply::success("null\0"s)));
  EXPECT_FALSE(reply_message(Reply::success("{}\0{\"x\":1}"s)));
  // Built without error(), so the value is JSON text with a raw NUL inside its string, which is
  // refused rather than escaped.
  EXPECT_FALSE(reply_message(Reply{false, "\"a\0b\""s}));
}

// Steps on one web view: commits, hellos and the identities and addresses that calls carry.
TEST(TopDocument, CreditsOnlyTheCommittedDocument) {
  struct Step {
    enum { commit, hello, call } what;
    // A commit uses only the url; its identity and expected value are not read.
    std::string identity, url;
    bool expected = true;  // hello taken / call credited with the committed address
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::string a = "https://web.example/", b = "https://web.example/b", other = "https://other.example/";
  // A commit clears the identity, and the first hello naming the committed address sets it until
  // the next commit. In the reload case the address stays the same, yet k1 is refused after the
  // second commit, so a matching address alone is not enough. In the replaced case the late hello
  // of k1 names the old address and is refused, which leaves the place free for k2.
  const Case cases[] = {
      {"no document yet", {{Step::hello, "k1", a, false}, {Step::call, "k1", a, false}}},
      {"introduced document",
       {{Step::commit, "", a}, {Step::call, "k1", a, false}, {Step::hello, "k1", a}, {Step::call, "k1", a},
        {Step::call, "k2", a, false}, {Step::call, "", a, false}}},
      {"hello names another address", {{Step::commit, "", a}, {Step::hello, "k1", other, false}, {Step::call, "k1", a, false}}},
      {"second hello of one commit",
       {{Step::commit, "", a}, {Step::hello, "k1", a}, {Step::hello, "k2", a, false}, {Step::call, "k2", a, false},
        {Step::call, "k1", a}}},
      {"replaced document",
       {{Step::commit, "", a}, {Step::hello, "k1", a}, {Step::commit, "", b}, {Step::call, "k1", a, false},
        {Step::hello, "k1", a, false}, {Step::hello, "k2", b}, {Step::call, "k1", a, false}, {Step::call, "k2", b}}},
      {"reload at the same address",
       {{Step::commit, "", a}, {Step::hello, "k1", a}, {Step::commit, "", a}, {Step::call, "k1", a, false},
        {Step::hello, "k2", a}, {Step::call, "k2", a}, {Step::call, "k1", a, false}}},
      {"introduced document naming another address",
       {{Step::commit, "", a}, {Step::hello, "k1", a}, {Step::call, "k1", b, false}, {Step::call, "k1", other, false},
        {Step::call, "k1", "", false}, {Step::call, "k1", a}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TopDocument top;
    uint64_t number = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (s.what) {
        case Step::commit:
          top.committed(++number, s.url);
          EXPECT_EQ(top.number(), number);
          EXPECT_EQ(top.identity(), "");
          break;
        case Step::hello:
          EXPECT_EQ(top.introduce(s.identity, s.url), s.expected);
          break;
        case Step::call:
          EXPECT_EQ(top.caller_address(s.identity, s.url), s.expected ? std::optional(s.url) : std::nullopt);
          break;
      }
    }
  }
}

// The access check sees the committed address of the caller, never the address a call names.
TEST(TopDocument, CallsAreCheckedAgainstTheCommittedAddress) {
  ResolvedAccess access;
  // The grant covers every path of one origin for main, so a refusal of another path there comes
  // from caller_address() and not from the pattern.
  access.allowed.push_back({"game_duck", {Grant{"https://web.example/*", {"main"}}}});
  const std::string acl = "Command game_duck not allowed by ACL";
  struct Case {
    const char* name;
    std::string committed, named;
    std::string expected;  // empty: allowed
    std::string view_address = "";  // the web view's address after the commit, when it changed
  };
  // With /a committed and the view moved to /b on the same origin, a call must name the new
  // address, and naming /a is refused from then on. A view address of another origin changes
  // nothing: the document on other.example stays refused, and the one on web.example stays
  // allowed.
  const Case cases[] = {
      {"the committed address", "https://web.example/a", "https://web.example/a", ""},
      {"another path of the granted origin", "https://web.example/a", "https://web.example/b", acl},
      {"a granted address named from elsewhere", "https://other.example/", "https://web.example/a", acl},
      {"another origin named from the granted one", "https://web.example/a", "https://other.example/", acl},
      {"a route pushed within the origin", "https://web.example/a", "https://web.example/b?x#y", "",
       "https://web.example/b?x#y"},
      {"the address from before the route", "https://web.example/a", "https://web.example/a", acl,
       "https://web.example/b"},
      {"a view address of another origin is not taken", "https://other.example/", "https://web.example/a", acl,
       "https://web.example/a"},
      {"nor kept for the committed document's calls", "https://web.example/a", "https://web.example/a", "",
       "https://other.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TopDocument top;
    top.committed(1, c.committed);
    ASSERT_TRUE(top.introduce("k1", c.committed));
    // Comes after the hello, which names the committed address; the identity taken there stays
    // valid when the address changes within the origin.
    if (!c.view_address.empty()) top.address_changed(c.view_address);
    // As the shell checks a call: a caller without an address matches no grant.
    auto checked = access.check("game_duck", "main", top.caller_address("k1", c.named).value_or(""));
    EXPECT_EQ(checked ? "" : checked.error(), c.expected);
  }
}

}  // namespace
}  // namespace orvane::shell
