#pragma once
// The updater's check against a test's own HTTPS server, the same for the Linux and the Windows
// client: every outcome of a manifest request, the size bound, a redirect, plain HTTP, the trust
// in the server and the time limit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/update/updater.h"

namespace orvane::fakes {

// The files that a test's server serves, by name under its root (see tests/data/update/server.py).
struct UpdateFiles {
  virtual ~UpdateFiles() = default;
  virtual void put(const std::string& name, std::string_view bytes) = 0;
  virtual void remove(const std::string& name) = 0;
  virtual std::string read(const std::string& name) = 0;
};

// Whether the server has seen a request for `path` with these Accept and User-Agent headers.
inline bool requested(UpdateFiles& files, const std::string& path, const std::string& accept) {
  return files.read("requests.log").find(path + "\t" + accept + "\t" + user_agent_text() + "\n") != std::string::npos;
}

// A release manifest that names the installer at `url_path` on the server at `origin`.
inline std::string release_manifest(const std::string& origin, const std::string& version, const std::string& signature,
                                    const std::string& url_path = "/OrvaneVoice-Setup.exe") {
  return nlohmann::json{{"version", version},
                        {"notes", "n"},
                        {"pub_date", "2026-12-01T00:00:00Z"},
                        {"platforms", {{"windows-x86_64-nsis", {{"url", origin + url_path}, {"signature", signature}}}}}}
      .dump();
}

// A session for `settings`; none, and a failed expectation, when the updater refuses them.
inline std::unique_ptr<UpdateSession> session_of(Updater& updater, const UpdaterSettings& settings) {
  auto s = updater.make(settings);
  EXPECT_TRUE(s) << s.error();
  return s ? std::move(*s) : nullptr;
}

// `settings` trusts the server at `origin` and runs at version 0.7.1.
inline void expect_check_outcomes(UpdateFiles& files, const std::string& origin, UpdaterSettings settings, Updater& updater) {
  using nlohmann::json;
  auto manifest = [&](const char* version) { return json{{"version", version}, {"url", origin + "/a.exe"}, {"signature", "s"}}; };
  std::string big = manifest("0.8.0").dump();
  big.insert(big.size() - 1, ",\"notes\":\"" + std::string(2 << 20, 'n') + "\"");
  files.put("big.json", big);
  files.put("real.json", manifest("0.8.0").dump());
  const std::string not_fetched = "Could not fetch a valid release JSON from the remote";
  struct Case {
    const char* what;
    std::string endpoint;  // path on the server
    std::string manifest;  // empty: none written
    std::string status;    // non-empty: the endpoint answers this status, with a Location to real.json
    std::expected<std::optional<std::string>, std::string> expected;  // version text, none, or error
  } cases[] = {
      {"newer", "/latest.json", manifest("0.8.0").dump(), "", "0.8.0"},
      {"same", "/latest.json", manifest("0.7.1").dump(), "", std::nullopt},
      {"lower", "/latest.json", json{{"version", "0.6.9"}, {"platforms", json::object()}}.dump(), "", std::nullopt},
      {"pre-release above", "/latest.json", manifest("0.7.2-beta.1").dump(), "", "0.7.2-beta.1"},
      {"pre-release of the running version", "/latest.json", manifest("0.7.1-rc.1").dump(), "", std::nullopt},
      {"no content", "/latest.json", "", "204", std::nullopt},
      {"server error", "/latest.json", "", "500", std::unexpected(not_fetched)},
      {"redirect, not followed", "/latest.json", "", "302", std::unexpected(not_fetched)},
      {"no url", "/latest.json", json{{"version", "0.8.0"}, {"signature", "s"}}.dump(), "",
       std::unexpected("the `url` field was not set on the updater response")},
      {"no signature", "/latest.json", json{{"version", "0.8.0"}, {"url", origin + "/a.exe"}}.dump(), "",
       std::unexpected("the `signature` field was not set on the updater response")},
      {"no platform entry", "/latest.json",
       json{{"version", "0.8.0"}, {"platforms", {{"linux-x86_64", {{"url", "u"}, {"signature", "s"}}}}}}.dump(), "",
       std::unexpected("None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
                       "response `platforms` object")},
      {"fallback platform entry", "/latest.json",
       json{{"version", "0.9.0"}, {"platforms", {{"windows-x86_64", {{"url", origin + "/b.exe"}, {"signature", "s"}}}}}}.dump(),
       "", "0.9.0"},
      {"manifest of 2 MiB", "/big.json", "", "", std::unexpected("the release manifest is larger than 1 MiB")},
      {"manifest without end", "/endless", "", "", std::unexpected("the release manifest is larger than 1 MiB")},
  };
  for (const auto& c : cases) {
    files.remove("latest.json.status");
    files.remove("latest.json.location");
    if (!c.manifest.empty()) files.put("latest.json", c.manifest);
    if (!c.status.empty()) {
      files.put("latest.json.status", c.status);
      files.put("latest.json.location", origin + "/real.json");
    }
    settings.config.endpoints = {origin + c.endpoint};
    auto session = updater.make(settings);
    ASSERT_TRUE(session) << c.what << ": " << session.error();
    auto r = (*session)->check();
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.what << ": " << (r ? "" : r.error());
    if (!r) {
      EXPECT_EQ(r.error(), c.expected.error()) << c.what;
    } else if (!*c.expected) {
      EXPECT_FALSE(*r) << c.what;
    } else {
      ASSERT_TRUE(*r) << c.what;
      EXPECT_EQ((*r)->version, **c.expected) << c.what;
    }
  }
  files.remove("latest.json.status");
  files.remove("latest.json.location");
  EXPECT_TRUE(requested(files, "/latest.json", "application/json")) << files.read("requests.log");

  // A body that is not JSON gives the reader's text.
  settings.config.endpoints = {origin + "/latest.json"};
  files.put("latest.json", "<html>");
  auto r = (*updater.make(settings))->check();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();

  // Plain HTTP is refused, as the configured endpoint and by the client itself.
  const std::string plain = "http://" + origin.substr(std::string("https://").size()) + "/latest.json";
  settings.config.endpoints = {plain};
  auto made = updater.make(settings);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "the update endpoint `" + plain + "` is not an https address");
  auto got = platform::http_get({plain, {}, std::chrono::seconds(5), settings.extra_ca_file});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text.find("error sending request for url (" + plain + ")"), std::string::npos) << got.error().text;
}

// The server is trusted through the test certificate only, not through another one, and the time
// limit holds for the whole request: a late answer, and a body that keeps coming slowly.
inline void expect_trust_and_time_limit(UpdateFiles& files, const std::string& origin, UpdaterSettings settings,
                                        Updater& updater, const std::string& other_certificate) {
  files.put("latest.json", nlohmann::json{{"version", "0.7.1"}, {"url", origin + "/a.exe"}, {"signature", "s"}}.dump());
  settings.config.endpoints = {origin + "/latest.json"};
  auto trusted = (*updater.make(settings))->check();
  EXPECT_TRUE(trusted) << trusted.error();
  const std::string certificate = settings.extra_ca_file;
  for (const std::string& extra : {std::string(), other_certificate}) {
    settings.extra_ca_file = extra;
    auto untrusted = (*updater.make(settings))->check();
    EXPECT_FALSE(untrusted) << "trusted with the extra certificate `" << extra << "`";
  }

  settings.extra_ca_file = certificate;
  settings.timeout = std::chrono::milliseconds(500);
  for (const char* path : {"/slow", "/trickle"}) {
    settings.config.endpoints = {origin + path};
    auto begin = std::chrono::steady_clock::now();
    auto slow = (*updater.make(settings))->check();
    EXPECT_FALSE(slow) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4)) << path;
  }
}

}  // namespace orvane::fakes
