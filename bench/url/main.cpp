// Parse throughput of orvane::Url against libcurl's curl_url_set(CURLUPART_URL) on the same
// inputs: the serialisations of the URL test data's successful entries plus addresses shaped like
// everyday ones, on invented hosts.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/url.h"

namespace {

const char* const kEveryday[] = {
    "https://www.findr.test/search?q=weather+tomorrow&oq=weather&sourceid=chrome&ie=UTF-8",
    "https://www.vidtub.test/watch?v=abcDEF12_-x&t=42s",
    "https://vid.test/abcDEF12_-x",
    "https://repos.test/acmecorp/pars/blob/develop/include/acmecorp/pars.hpp#L120",
    "https://en.wikiwiki.test/wiki/Uniform_Resource_Locator",
    "https://en.wikiwiki.test/wiki/URL#Internationalized_URL",
    "https://www.shopz.test/dp/B01XYZ9QRS/ref=sr_1_3?crid=2M0G&keywords=headphones&qid=1700000000&sr=8-3",
    "https://news.hackerlink.test/item?id=12345678",
    "https://askandanswer.test/questions/1234567/how-do-i-parse-a-url-in-c",
    "https://docs.snake.test/3/library/urllib.parse.html#url-parsing",
    "https://cdn.filecdn.test/npm/basestyle@5.3.2/dist/css/basestyle.min.css",
    "https://fonts.typefaces.test/css2?family=Lorem:wght@400;600&display=swap",
    "https://api.example.com/v2/users/12345/orders?status=open&limit=50&offset=100",
    "https://login.identityportal.test/common/oauth2/v2.0/authorize?client_id=abc&response_type=code",
    "https://accounts.findr.test/ServiceLogin?service=vidtube&continue=https%3A%2F%2Fwww.vidtub.test%2F",
    "http://localhost:8080/index.html",
    "http://127.0.0.1:3000/api/health",
    "http://[::1]:8000/status",
    "http://192.168.1.1/admin/login.cgi",
    "https://user:secret@ftp.example.org/private/files/report.pdf",
    "ftp://ftp.sw.test/pub/occ/occ-12.2.0/occ-12.2.0.tar.xz",
    "https://www.forum.test/r/cpp/comments/abc123/some_discussion_title/",
    "https://chirps.test/someuser/status/1700000000000000000",
    "https://www.careers.test/in/some-person-123456/",
    "https://mail.findr.test/mail/u/0/#inbox/FMfcgzGwHLxXYZ",
    "https://drive.findr.test/file/d/1AbCdEfGhIjKlMnOpQrStUvWxYz/view?usp=sharing",
    "https://www.tv.c.test/news/world-europe-67000000",
    "https://www.dailyx.test/2024/01/15/technology/some-article-title.html?smid=url-share",
    "https://maps.findr.test/maps?q=51.5074,-0.1278&z=15",
    "https://www.example.com/path/with%20spaces/and%2Fescapes?x=%E2%9C%93",
    "https://www.example.com/a/b/../c/./d/index.php?foo=bar&baz=qux",
    "https://example.com/search?q=caf%C3%A9&lang=fr",
    "https://shop.mustr.test/produkte/kategorie/artikel-nummer-4711?farbe=blau&groesse=m",
    "https://static.example.net/assets/img/logo@2x.png?v=20240101",
    "https://www.strm.test/directory/game/Frontier-Squad",
    "https://store.gamessupply.test/app/730/FrontierSquad_2/",
    "https://chatty.test/channels/123456789012345678/234567890123456789",
    "wss://gateway.chatx.test/?v=10&encoding=json",
    "https://www.pkgs.test/package/@types/node",
    "https://crts.test/crates/serio/1.0.193",
    "https://pkg.test/project/fetchers/2.31.0/",
    "https://developer.browsr.test/en-US/docs/Web/API/URL/URL",
    "https://www.w.test/TR/2024/REC-example-20240101/#section-3.2",
    "mailto:someone@example.com?subject=Hello%20there",
    "https://example.org/?utm_source=newsletter&utm_medium=email&utm_campaign=spring_sale",
    "https://www.example.com:443/default/port/dropped",
    "http://www.example.com:80/also/dropped",
    "https://EXAMPLE.COM/Mixed/Case/Host",
    "https://sub.domain.example.co.jp/ja/ページ?q=検索",
    "https://xn--kste-0ra.test/stadtplan",
};

std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto unit_at = [&](size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stol(text.substr(i + 2, 4), nullptr, 16);
  };
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    long unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      long next = unit_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::vector<std::string> load_inputs() {
  std::vector<std::string> inputs;
  std::ifstream file(std::string(ORVANE_TEST_DATA_DIR) + "/url/urltestdata.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  for (const auto& entry : nlohmann::json::parse(replace_lone_surrogates(text.str()))) {
    if (entry.is_object() && !entry.value("failure", false)) inputs.push_back(entry["href"]);
  }
  for (const char* s : kEveryday) inputs.emplace_back(s);
  return inputs;
}

using Clock = std::chrono::steady_clock;

// MB/s of input for `pass` repeated for about half a second.
template <typename F>
double throughput(size_t bytes_per_pass, F&& pass) {
  auto start = Clock::now();
  pass();
  double one = std::chrono::duration<double>(Clock::now() - start).count();
  auto reps = static_cast<size_t>(0.4 / std::max(one, 1e-6)) + 1;
  start = Clock::now();
  for (size_t i = 0; i < reps; ++i) pass();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(bytes_per_pass) * static_cast<double>(reps) / seconds / 1e6;
}

}  // namespace

int main() {
  std::vector<std::string> inputs = load_inputs();
  size_t bytes = 0;
  for (const auto& s : inputs) bytes += s.size();

  size_t ours_ok = 0, curl_ok = 0;
  size_t sink = 0;
  for (const auto& s : inputs) ours_ok += orvane::Url::parse(s).has_value();

  CURLU* handle = curl_url();
  for (const auto& s : inputs) {
    curl_ok += curl_url_set(handle, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }
  auto ours_pass = [&] {
    for (const auto& s : inputs) {
      std::optional<orvane::Url> u = orvane::Url::parse(s);
      sink += u ? u->href().size() : 1;
    }
  };
  // A leading space, which parsing strips, keeps addresses off the path for already serialised
  // ones: this measures the full state machine on the same addresses.
  std::vector<std::string> spaced;
  for (const auto& s : inputs) spaced.push_back(" " + s);
  auto full_pass = [&] {
    for (const auto& s : spaced) {
      std::optional<orvane::Url> u = orvane::Url::parse(s);
      sink += u ? u->href().size() : 1;
    }
  };
  auto curl_pass = [&] {
    for (const auto& s : inputs) {
      sink += curl_url_set(handle, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
    }
  };
  // Interleaved rounds, best of each, so that a busy machine hurts both alike.
  double ours = 0, full = 0, curl = 0;
  for (int round = 0; round < 3; ++round) {
    ours = std::max(ours, throughput(bytes, ours_pass));
    full = std::max(full, throughput(bytes, full_pass));
    curl = std::max(curl, throughput(bytes, curl_pass));
  }
  curl_url_cleanup(handle);

  std::printf("inputs: %zu addresses, %zu bytes (parsed: orvane %zu, curl %zu)\n", inputs.size(),
              bytes, ours_ok, curl_ok);
  std::printf("%-36s %10s %8s\n", "parser", "MB/s", "vs curl");
  std::printf("%-36s %10.1f %8.2f\n", "orvane::Url::parse", ours, ours / curl);
  std::printf("%-36s %10.1f %8.2f\n", "orvane::Url::parse, full parser only", full, full / curl);
  std::printf("%-36s %10.1f %8.2f\n", "curl_url_set", curl, 1.0);
  return sink == 42 ? 1 : 0;
}
