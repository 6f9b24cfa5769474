// minisign verification against signatures made by the real tool, an update's signature check with
// its signed-version rule; base64 decoding.
#include <gtest/gtest.h>

#include "desktop/update/updater.h"
#include "support/base64.h"
#include "support/minisign.h"

#ifndef _WIN32
#include "fakes/fake_updater_signing.h"
#endif

namespace orvane {
namespace {

// Signs data with fresh keys and checks that minisign_verify accepts the result and refuses each
// edit with its exact error text. Base64 and the version field come first, because signature files
// are passed as base64 and the version sits in the trusted comment, which a successful check
// returns. verify_update adds the comparison with the announced version. The signing tests are
// left out on Windows, where bytes_of then goes unused. bytes_of gives a view without a copy, so
// the string must outlive it.
[[maybe_unused]] std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Base64, DecodesAndRefuses) {
  struct Case {
    const char* text;
    bool ok;
    // In "Zh==" the h stands for 33, whose low four bits belong to no byte and are not zero.
    // "Zg==", with 32, is the one accepted spelling of "f".
    const char* bytes;
  } cases[] = {
      {"", true, ""},          {"Zg==", true, "f"},      {"Zm8=", true, "fo"},  {"Zm9v", true, "foo"},
      {"Zm9vYg==", true, "foob"}, {"Zg=", false, ""},    {"Zg", false, ""},     {"Z===", false, ""},
      {"Zm9v\n", false, ""},   {"Zh==", false, ""} /* stray low bits */,      {"Zg==Zg==", false, ""},
      {"Zm-v", false, ""},     {"=Zm9", false, ""},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r && c.ok) {
      EXPECT_EQ(std::string(r->begin(), r->end()), c.bytes) << c.text;
      // Encoding must give back the very same text, which shows that each accepted text is the one
      // form for its bytes.
      EXPECT_EQ(base64_encode(c.bytes), c.text);
    }
  }
}

TEST(SignedVersion, FirstVersionFieldCounts) {
  EXPECT_EQ(signed_version("timestamp:1\tfile:x\tversion:0.8.0\tversion:0.9.0"), "0.8.0");
  // A field with nothing after the colon gives an empty version, which differs from having no such
  // field.
  EXPECT_EQ(signed_version("version:"), "");
  EXPECT_EQ(signed_version("timestamp:1\tfile:x"), std::nullopt);
  EXPECT_EQ(signed_version("the version:0.8.0"), std::nullopt) << "the field must begin with it";
}

#ifndef _WIN32
struct MinisignFixture : ::testing::Test {
  void SetUp() override {
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without keys.
    ASSERT_TRUE(key.generate() && other.generate()) << "the minisign tool made no key";
  }
  fakes::SigningKey key, other;
};

TEST_F(MinisignFixture, VerifiesBothFormsAndRefusesTampering) {
  const std::string data = "MZ installer bytes\n";
  // Minisign signs either the data itself (Ed) or a hash of it (ED). The verifier is not told
  // which, so it must find out from the signature, and both forms must fail with the same errors.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    std::string sig = key.sign(data, "timestamp:1\tversion:0.8.0", legacy);
    ASSERT_FALSE(sig.empty());
    auto ok = minisign_verify(key.pubkey(), sig, bytes_of(data));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, "timestamp:1\tversion:0.8.0");

    struct Case {
      const char* what;
      // A signature carries the id of its key, so a wrong key gets an error of its own and not the
      // one for changed data.
      std::string pubkey, sig, data, error;
    } cases[] = {
        {"tampered file", key.pubkey(), sig, "MZ installer bytes!\n", "The signature verification failed"},
        {"empty file", key.pubkey(), sig, "", "The signature verification failed"},
        {"other key", other.pubkey(), sig, data, "The signature was created with a different key than the one provided"},
    };
    for (const auto& c : cases) {
      auto r = minisign_verify(c.pubkey, c.sig, bytes_of(c.data));
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

// Edits of the signature file: each line of it is covered by a check.
TEST_F(MinisignFixture, RefusesEditedSignatureFiles) {
  const std::string data = "payload";
  // sign() gives the whole signature file as base64. It is decoded here so that single lines can
  // be edited, and rebuilt() encodes it again.
  auto file = base64_decode(key.sign(data, "version:0.8.0"));
  ASSERT_TRUE(file);
  std::string text(file->begin(), file->end());
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    // On a last line without a line feed, nl is npos and the length is far too large; substr cuts
    // it at the end of the text.
    lines.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  // The lines are the untrusted comment, the signature, the trusted comment and the signature that
  // covers the trusted comment.
  ASSERT_GE(lines.size(), 4u);
  auto rebuilt = [&](size_t index, std::string line) {
    // Works on a copy, so each case carries a single edit.
    auto copy = lines;
    copy[index] = std::move(line);
    std::string out;
    for (const auto& l : copy) out += l + "\n";
    return base64_encode(out);
  };
  auto box = base64_decode(lines[1]);
  ASSERT_TRUE(box);
  std::string other_alg(box->begin(), box->end());
  // The signature data begins with two letters for the algorithm. Changing one keeps the length
  // right, so the algorithm check is what refuses it.
  other_alg[0] = 'X';

  struct Case {
    const char* what;
    std::string sig;
    // The short line keeps 40 characters, a multiple of 4, so it is still valid base64 and is
    // refused for holding too few bytes. "not base64!" has 11 characters and fails on its length.
    std::string error;
  } cases[] = {
      {"trusted comment changed", rebuilt(2, "trusted comment: version:9.9.9"), "The signature verification failed"},
      {"other algorithm", rebuilt(1, base64_encode(other_alg)), "Unexpected signature algorithm"},
      {"short signature line", rebuilt(1, lines[1].substr(0, 40)), "Invalid encoding in minisign data"},
      {"no trusted comment line", rebuilt(2, "comment: x"),
       "Failed to decode signature: it must be the contents of the signature file"},
      {"not base64", "not base64!", "Invalid base64 length 11"},
  };
  for (const auto& c : cases) {
    auto r = minisign_verify(key.pubkey(), c.sig, bytes_of(data));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}
// The check of a downloaded installer, whichever client fetched it: the signature over its bytes,
// and a version field in the trusted comment that names the announced release.
TEST_F(MinisignFixture, AnUpdateIsSignedForTheAnnouncedVersion) {
  const std::string installer = "MZ\x90installer";
  // Differs from the installer in the last letter alone, so the length cannot give it away.
  const std::string tampered = "MZ\x90installes";
  const std::string another_version =
      "The update was signed for version 0.9.0 but the update endpoint announced version 0.8.0. The endpoint response may "
      "have been tampered with to force installing a different release.";
  struct Case {
    const char* what;
    // The bytes must match the signature in every case. The version is compared when the trusted
    // comment has such a field: 0.9.0 against 0.8.0 is refused, and a comment without the field is
    // accepted.
    std::string signature, bytes, announced, error;  // empty error: verified
  } cases[] = {
      {"signed", key.sign(installer, "timestamp:1\tversion:0.8.0"), installer, "0.8.0", ""},
      {"signed, legacy form", key.sign(installer, "version:0.8.0", true), installer, "0.8.0", ""},
      {"no version field", key.sign(installer, "timestamp:1"), installer, "0.8.0", ""},
      {"signed for another version", key.sign(installer, "version:0.9.0"), installer, "0.8.0", another_version},
      {"other bytes", key.sign(installer, "version:0.8.0"), tampered, "0.8.0", "The signature verification failed"},
      {"other key", other.sign(installer, "version:0.8.0"), installer, "0.8.0",
       "The signature was created with a different key than the one provided"},
  };
  for (const auto& c : cases) {
    UpdateRecord record{c.announced, "https://example.invalid/a.exe", c.signature, {}};
    auto r = verify_update(key.pubkey(), record, bytes_of(c.bytes));
    EXPECT_EQ(r.has_value(), c.error.empty()) << c.what;
    if (!r) {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}
#endif

}  // namespace
}  // namespace orvane
