#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzEntries.h"

// FUZZ_ENTRY names the entry point this program drives.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ondrelxb::fuzz::FUZZ_ENTRY(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
