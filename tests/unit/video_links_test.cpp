/*
 * Checks which addresses are recognised as YouTube video, channel or sign-in links, which
 * canonical address then reaches the launcher, and how a query value is read. An address goes
 * through Url::parse and then open_youtube_externally with a RecordingLauncher, which notes the
 * address instead of starting a browser and answers as the test sets it. A table drives the
 * recognition cases, so the boolean answer and the recorded address are checked together. A second
 * test makes the launch fail, and a third calls query_value directly.
 */
#include "desktop/video_links.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane {
namespace {

struct RecordingLauncher : platform::Launcher {
  bool succeed = true;
  std::vector<std::string> opened;
  bool open_default(const std::string& address) override {
    // Recorded before the result is given, so a launch that fails still shows up in `opened`.
    opened.push_back(address);
    return succeed;
  }
};

// Eleven characters, with both `_` and `-` among them; the table appends one more to show that
// twelve are refused.
const std::string kId = "abcDEF12_-x";
// 24 characters; the table cuts it to 23 to show that a shorter one is refused.
const std::string kCid = "UCabcdefghijklmnopqrstuv";
const std::string kShort = "https://youtu.be";
const std::string kCanonical = "https://www.youtube.com";
// Built from the constants above, which works because the objects of one file are initialised in
// the order of their definitions. Moved above kCanonical or kId, this would read a string not yet
// constructed.
const std::string kVideo = kCanonical + "/watch?v=" + kId;
const std::string kChannel = kCanonical + "/channel/" + kCid;
const std::string kSignIn = kCanonical + "/signin";

struct Case {
  std::string address;
  std::optional<std::string> opens;  // none: the answer is false and nothing is opened
};

// `t` takes precedence over `start` even when it is unusable: `?start=90` becomes `&t=90`, but
// `?t=1.5&start=90` gives no time. 16 digits are kept and 17 dropped. A sign-in link keeps `next`
// only if that is a watch path with a full id, and then encoded and without its other parameters.
TEST(VideoLinksTest, RecognisesAndCanonicalises) {
  const Case cases[] = {
      // Short links and times.
      {kShort + "/" + kId, kVideo},
      {kShort + "/" + kId + "?t=1h2m3s", kVideo + "&t=1h2m3s"},
      {kShort + "/" + kId + "?start=90", kVideo + "&t=90"},
      {kShort + "/" + kId + "?t=1.5&start=90", kVideo},
      {kShort + "/" + kId + "?t=&start=90", kVideo},
      {kShort + "/" + kId + "?t=12345678901234567", kVideo},
      {kShort + "/" + kId + "?t=1234567890123456", kVideo + "&t=1234567890123456"},
      {kShort + "/" + kId + "/", std::nullopt},
      {"http://youtu.be/" + kId, std::nullopt},
      {"https://youtu.be:8443/" + kId, std::nullopt},
      {"https://youtu.be:443/" + kId, kVideo},
      // The gate.
      {"https://user@www.youtube.com/watch?v=" + kId, std::nullopt},
      {"https://:pw@www.youtube.com/watch?v=" + kId, std::nullopt},
      // Watch links.
      {"https://WWW.YouTube.COM/watch?v=" + kId, kVideo},
      {kCanonical + "/watch?v=" + kId + "&v=abcdefghijk", kVideo},
      {kCanonical + "/watch?v=abcDEF12%5F-x", kVideo},
      {kCanonical + "/watch?feature=share", std::nullopt},
      {kCanonical + "/watch?v=" + kId + "x", std::nullopt},
      {kCanonical + "/watch/?v=" + kId, std::nullopt},
      {"https://youtube.com/watch?v=" + kId, kVideo},
      // Path forms.
      {"https://m.youtube.com//shorts/" + kId + "/extra", kVideo},
      {kCanonical + "/shorts", std::nullopt},
      {kCanonical + "/shorts/", std::nullopt},
      {"https://www.youtube-nocookie.com/embed/" + kId + "?start=30", kVideo + "&t=30"},
      {"https://youtube-nocookie.com/embed/" + kId, kVideo},
      {kCanonical + "/live/" + kId, kVideo},
      {kCanonical + "/%73horts/" + kId, std::nullopt},
      // Hosts that only look alike.
      {"https://music.youtube.com/watch?v=" + kId, std::nullopt},
      {"https://www.youtube.com./watch?v=" + kId, std::nullopt},
      {"https://youtube.com.evil.example/watch?v=" + kId, std::nullopt},
      // Channels.
      {kCanonical + "/channel/" + kCid, kChannel},
      {kCanonical + "/channel/" + kCid + "/videos?t=5", kChannel},
      {kCanonical + "/channel/" + kCid.substr(0, 23), std::nullopt},
      {kCanonical + "/@somehandle/videos", std::nullopt},
      // Sign-in on a video host.
      {kCanonical + "/signin?next=%2Fwatch%3Fv%3D" + kId, kSignIn + "?next=%2Fwatch%3Fv%3D" + kId},
      {kCanonical + "/signin/?next=/watch?v=" + kId, kSignIn + "?next=%2Fwatch%3Fv%3D" + kId},
      {kCanonical + "/signin?next=/feed", kSignIn},
      {kCanonical + "/signin?next=/watch?v=short", kSignIn},
      {kCanonical + "/signin?next=/watch?v=" + kId + "&t=5", kSignIn + "?next=%2Fwatch%3Fv%3D" + kId},
      {kCanonical + "/login", kSignIn},
      // The account host.
      {"https://accounts.google.com/ServiceLogin?continue=anything", kSignIn},
      {"https://accounts.google.com/v3/signin/identifier", kSignIn},
      {"https://accounts.google.com/signin", std::nullopt},
      {"https://accounts.google.com/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::optional<Url> url = Url::parse(c.address);
    // A refusal below must come from the recogniser and not from the parser.
    ASSERT_TRUE(url);
    RecordingLauncher launcher;
    EXPECT_EQ(open_youtube_externally(*url, launcher), c.opens.has_value());
    if (c.opens) {
      // Comparing the whole list also checks that the launcher was called exactly once.
      EXPECT_EQ(launcher.opened, std::vector<std::string>{*c.opens});
    } else {
      EXPECT_TRUE(launcher.opened.empty());
    }
  }
}

TEST(VideoLinksTest, FailedLaunchIsReportedOnStandardErrorAndStillAnswersTrue) {
  std::optional<Url> url = Url::parse(kShort + "/" + kId);
  ASSERT_TRUE(url);
  RecordingLauncher launcher;
  launcher.succeed = false;
  testing::internal::CaptureStderr();
  bool answer = open_youtube_externally(*url, launcher);
  std::string err = testing::internal::GetCapturedStderr();
  // The answer says that the link was recognised, not that a browser started.
  EXPECT_TRUE(answer);
  EXPECT_EQ(err, "Could not open the default browser\n");
  EXPECT_EQ(launcher.opened, std::vector<std::string>{kVideo});
}

// A name that does not occur gives none, one without a value an empty string. The first occurrence
// counts, so `x=1&v=&v=2` gives "" and not "2". Names and values are decoded, and the fragment
// after `#` plays no part.
TEST(VideoLinksTest, QueryValueDistinguishesAbsentFromEmpty) {
  struct QueryCase {
    const char* address;
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"https://a.example/", "v", std::nullopt},
      {"https://a.example/?", "v", std::nullopt},
      {"https://a.example/?v", "v", ""},
      {"https://a.example/?x=1&v=&v=2", "v", ""},
      {"https://a.example/?a+b=c+d%26", "a b", "c d&"},
      {"https://a.example/?v=1#v=2", "v", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::optional<Url> url = Url::parse(c.address);
    ASSERT_TRUE(url);
    EXPECT_EQ(query_value(*url, c.name), c.value);
  }
}

}  // namespace
}  // namespace orvane
