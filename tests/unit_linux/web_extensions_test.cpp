/*
 * Checks how the folder of the web extension module is found from the path of the program. Each
 * Layout names the files to create under a fresh temporary root, the program to start from and the
 * folder expected. The one parameterised test builds that tree, asks find_web_extensions_dir and
 * compares the answer, where no expected folder means std::nullopt.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "shell/gtk/web_extensions.h"

namespace orvane::shell::gtk {
namespace {

namespace fs = std::filesystem;

constexpr const char* module_file = "liborvane_bridge_ext.so";

struct Layout {
  // Also the source of the test's name, so two layouts must still differ once their punctuation is
  // replaced.
  std::string what;
  std::vector<std::string> files;  // made under the root; a trailing "/" makes a folder
  std::string program;
  std::optional<std::string> expected;  // folder under the root
};

class WebExtensions : public testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("orvane-webext-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

TEST_P(WebExtensions, FoundRelativeToTheProgram) {
  const Layout& layout = GetParam();
  for (const auto& file : layout.files) {
    fs::path path = root / file;
    if (file.ends_with('/')) {
      fs::create_directories(path);
    } else {
      // An ofstream does not create missing folders, so the parent has to exist first.
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    }
  }
  auto found = find_web_extensions_dir(root / layout.program);
  if (layout.expected)
    EXPECT_EQ(found, root / *layout.expected);
  else
    EXPECT_EQ(found, std::nullopt);
}

// The two places the module may be in: beside the program, or under lib next to the program's bin
// folder. When both exist the one beside the program wins. The folder alone, or a folder bearing
// the module's name, does not count as a find.
const std::string build = std::string("webext/") + module_file;
const std::string installed = std::string("lib/orvane-voice/webext/") + module_file;

INSTANTIATE_TEST_SUITE_P(
    Layouts, WebExtensions,
    testing::Values(
        Layout{"build tree", {"orvane-voice", build}, "orvane-voice", "webext"},
        Layout{"installed", {"bin/orvane-voice", installed}, "bin/orvane-voice", "lib/orvane-voice/webext"},
        Layout{"both: the one beside the program",
               {"bin/orvane-voice", installed, "bin/" + build}, "bin/orvane-voice", "bin/webext"},
        Layout{"folder without the module", {"orvane-voice", "webext/", "lib/orvane-voice/webext/"}, "orvane-voice",
               std::nullopt},
        Layout{"module is a folder", {"orvane-voice", build + "/"}, "orvane-voice", std::nullopt},
        Layout{"nothing", {"bin/orvane-voice"}, "bin/orvane-voice", std::nullopt}),
    [](const testing::TestParamInfo<Layout>& info) {
      std::string name;
      // GoogleTest allows only letters, digits and underscores here: "build tree" becomes
      // "build_tree". The cast is needed because isalnum is undefined for negative char values.
      for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace orvane::shell::gtk
