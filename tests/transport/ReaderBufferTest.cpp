#include <gtest/gtest.h>

#include <string>

#include "transport/ZvCommAdapterIndy.h"

namespace ondrelxb {
namespace {

// The reader skips its wait only when the buffer starts with a whole frame; one byte
// short must still wait, or the step would block in the middle of a frame.
TEST(ReaderBuffer, WholeFrameMeansLengthFieldAndBodyAreBuffered) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"000000001", false},                // length field incomplete
      {"0000000015abcd", false},           // one body byte short
      {"0000000015abcde", true},           // exactly one frame
      {"0000000015abcde0000", true},       // and the start of the next
      {"        15abcde", true},           // blanks in the field
      {"0000000010", true},                // a length of 10: nothing more to read
      {"12x4567890", true},                // not a number: consumed as it is
      {"0000001000" + std::string(989, 'x'), false},
  };
  for (const auto& [bytes, whole] : cases) {
    EXPECT_EQ(TZvReadThread::HoldsWholeFrame(bytes), whole) << '"' << bytes.substr(0, 20) << '"';
  }
}

}  // namespace
}  // namespace ondrelxb
