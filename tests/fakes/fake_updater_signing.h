#pragma once
// Release signing with the real minisign tool, for tests: a key pair in a temporary directory.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "support/base64.h"

namespace orvane::fakes {

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_all(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SigningKey {
 public:
  // False when the tool is missing or fails.
  bool generate() {
    std::string cmd = "minisign -G -W -f -p '" + (dir_.path() / "key.pub").string() + "' -s '" +
                      (dir_.path() / "key.sec").string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  // base64 text of the public key file, as the updater settings hold it.
  std::string pubkey() const { return base64_encode(read_all(dir_.path() / "key.pub")); }
  // base64 text of the signature file over `data`; empty when signing fails.
  std::string sign(std::string_view data, const std::string& trusted_comment, bool legacy = false) {
    auto file = dir_.path() / ("data" + std::to_string(count_++));
    write_all(file, data);
    std::string cmd = "minisign -S" + std::string(legacy ? " -l" : "") + " -s '" + (dir_.path() / "key.sec").string() +
                      "' -m '" + file.string() + "' -x '" + file.string() + ".sig' -t '" + trusted_comment +
                      "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return "";
    return base64_encode(read_all(file.string() + ".sig"));
  }

 private:
  TempDir dir_;
  int count_ = 0;
};

}  // namespace orvane::fakes
