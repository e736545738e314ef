#pragma once

#include <string>

namespace ondrelxb::xbclient {

// The bytes of a file, or of standard input when the name is empty, whole. Throws
// std::runtime_error naming the file when it cannot be read.
std::string ReadWhole(const std::string& file);

// The lines of a file (standard input when the name is empty) one at a time, as they
// come, without their line ends ("\n" or "\r\n"). A last line without one counts.
class LineInput {
 public:
  explicit LineInput(const std::string& file);
  ~LineInput();
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  // False at the end of the input.
  bool Next(std::string& line);
  // The 1-based number of the line Next gave last.
  long number() const noexcept { return number_; }

 private:
  bool Fill();

  std::string name_;
  int fd_ = -1;
  bool own_ = false;
  bool ended_ = false;
  std::string buffer_;
  std::size_t start_ = 0;
  long number_ = 0;
};

}  // namespace ondrelxb::xbclient
