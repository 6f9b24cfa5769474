// Where PresentMon is looked for under the program-files folder.
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/temp_dir.h"
#include "metrics/presentmon.h"

namespace orvane {
namespace {

void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(FindPresentMon, FirstRegularFileInOrder) {
  fakes::TempDir dir;
  const auto& root = dir.path();
  EXPECT_FALSE(find_presentmon(std::nullopt));
  EXPECT_FALSE(find_presentmon(root));

  // A folder with the tool's name does not count.
  std::filesystem::create_directories(root / "NVIDIA Corporation" / "FrameViewSDK" / "bin" / "PresentMon_x64.exe");
  touch(root / "PresentMon" / "PresentMon.exe");
  EXPECT_EQ(find_presentmon(root), root / "PresentMon" / "PresentMon.exe");

  touch(root / "Intel" / "PresentMon" / "PresentMon.exe");
  auto with_separator = std::filesystem::path(root.native() + L"\\");
  EXPECT_EQ(find_presentmon(with_separator), with_separator / "Intel" / "PresentMon" / "PresentMon.exe");
  EXPECT_EQ(find_presentmon(root), root / "Intel" / "PresentMon" / "PresentMon.exe");
}

}  // namespace
}  // namespace orvane
