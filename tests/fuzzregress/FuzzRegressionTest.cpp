/*
 * Replays stored inputs through the fuzz targets as ordinary tests. The suite is instantiated once
 * per entry of kEntries, and each instance gathers the files kept under the entry's name and feeds
 * them to its run function, which must not throw.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzEntries.h"

namespace fs = std::filesystem;
using ondrelxb::fuzz::Entry;
using ondrelxb::fuzz::kEntries;

namespace {

std::vector<fs::path> Inputs(std::string_view target) {
  std::vector<fs::path> files;
  for (const char* folder : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(FUZZ_DATA_DIR) / folder / std::string(target);
    // Either folder may be missing for a target; iterating a missing directory would throw.
    if (!fs::is_directory(dir)) continue;
    for (const auto& file : fs::directory_iterator(dir)) {
      if (file.is_regular_file()) files.push_back(file.path());
    }
  }
  return files;
}

class FuzzRegression : public testing::TestWithParam<Entry> {};

// Every seed and every saved finding goes through the entry point the fuzzer drives.
TEST_P(FuzzRegression, ReplaysSeedsAndFindings) {
  const std::vector<fs::path> files = Inputs(GetParam().name);
  // Without this check a target with no files would pass having tested nothing.
  ASSERT_FALSE(files.empty()) << "no seed corpus for " << GetParam().name;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NO_THROW(GetParam().run(data)) << file;
  }
}

// The entry's name becomes part of the test's name, so it must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression, testing::ValuesIn(kEntries),
                         [](const testing::TestParamInfo<Entry>& info) { return std::string(info.param.name); });

}  // namespace
