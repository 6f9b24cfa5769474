// Semantic versions as the update check compares them, and the updater's fixed texts.
#include <gtest/gtest.h>

#include "desktop/update/updater.h"
#include "support/semver.h"

namespace orvane {
namespace {

TEST(SemVer, ParseAndNormalisedText) {
  struct Case {
    const char* text;
    const char* normalised;  // nullptr: refused
  } cases[] = {
      {"0.8.0", "0.8.0"},           {"10.20.30", "10.20.30"},         {"0.7.2-beta.1", "0.7.2-beta.1"},
      {"1.0.0+build.5", "1.0.0+build.5"}, {"1.0.0-rc.1+b", "1.0.0-rc.1+b"}, {"1.0.0-0A.is.legal", "1.0.0-0A.is.legal"},
      {"v1.0.0", nullptr},          {"1.0", nullptr},                 {"1.0.0.0", nullptr},
      {"01.0.0", nullptr},          {"1.0.0-01", nullptr},            {"1.0.0-", nullptr},
      {"1.0.0-a..b", nullptr},      {"1.0.0+", nullptr},              {" 1.0.0", nullptr},
      {"1.0.0-a_b", nullptr},       {"", nullptr},                    {"99999999999999999999.0.0", nullptr},
  };
  for (const auto& c : cases) {
    auto v = SemVer::parse(c.text);
    EXPECT_EQ(v.has_value(), c.normalised != nullptr) << c.text;
    if (v && c.normalised) {
      EXPECT_EQ(v->text(), c.normalised);
    }
  }
}

TEST(SemVer, PrecedenceAscending) {
  const char* ordered[] = {"0.7.0",         "0.7.1-alpha",   "0.7.1-alpha.1", "0.7.1-alpha.beta", "0.7.1-beta",
                           "0.7.1-beta.2",  "0.7.1-beta.11", "0.7.1-rc.1",    "0.7.1",            "0.7.2-beta.1",
                           "0.7.2",         "0.7.10",        "0.8.0",         "1.0.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = SemVer::parse(ordered[i]), b = SemVer::parse(ordered[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a < *b) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_FALSE(*b < *a) << ordered[i + 1] << " < " << ordered[i];
  }
  EXPECT_TRUE(*SemVer::parse("0.7.1") == *SemVer::parse("0.7.1"));
  EXPECT_FALSE(*SemVer::parse("0.7.1+b") > *SemVer::parse("0.7.1+b"));
}

TEST(UpdaterTexts, DownloadStatus) {
  EXPECT_EQ(download_status_text(404), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(download_status_text(503), "`Download request failed with status: 503 Service Unavailable`");
  EXPECT_EQ(download_status_text(599), "`Download request failed with status: 599 <unknown status code>`");
}

TEST(UpdaterTexts, InstallerKind) {
  using K = InstallerKind;
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<K> kind;
  } cases[] = {
      {{'M', 'Z'}, K::nsis},
      {{'M', 'Z', 0x90, 0}, K::nsis},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0}, K::msi},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, {}},
      {{'M'}, {}},
      {{}, {}},
      {{0x7F, 'E', 'L', 'F'}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_kind(c.bytes), c.kind) << c.bytes.size();
}

}  // namespace
}  // namespace orvane
