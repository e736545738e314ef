#include "Input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ondrelxb::xbclient {
namespace {

constexpr std::size_t kChunk = 1 << 16;

[[noreturn]] void Unreadable(const std::string& file) {
  throw std::runtime_error("cannot read " + (file.empty() ? std::string("standard input") : file) + ": " +
                           std::strerror(errno));
}

int OpenInput(const std::string& file) {
  if (file.empty()) return STDIN_FILENO;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Unreadable(file);
  return fd;
}

// Appends up to kChunk bytes; false at the end of the input.
bool ReadChunk(int fd, std::string& into, const std::string& file) {
  const std::size_t before = into.size();
  into.resize(before + kChunk);
  ssize_t n;
  while ((n = ::read(fd, into.data() + before, kChunk)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    into.resize(before);
    Unreadable(file);
  }
  into.resize(before + static_cast<std::size_t>(n));
  return n > 0;
}

}  // namespace

std::string ReadWhole(const std::string& file) {
  const int fd = OpenInput(file);
  std::string bytes;
  try {
    while (ReadChunk(fd, bytes, file)) {
    }
  } catch (...) {
    if (fd != STDIN_FILENO) ::close(fd);
    throw;
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return bytes;
}

LineInput::LineInput(const std::string& file) : name_(file), fd_(OpenInput(file)), own_(!file.empty()) {}

LineInput::~LineInput() {
  if (own_) ::close(fd_);
}

bool LineInput::Next(std::string& line) {
  for (;;) {
    const std::size_t nl = buffer_.find('\n', start_);
    if (nl != std::string::npos || (ended_ && start_ < buffer_.size())) {
      const std::size_t end = nl == std::string::npos ? buffer_.size() : nl;
      line.assign(buffer_, start_, end - start_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start_ = nl == std::string::npos ? buffer_.size() : nl + 1;
      ++number_;
      return true;
    }
    if (ended_) return false;
    Fill();
  }
}

bool LineInput::Fill() {
  buffer_.erase(0, start_);
  start_ = 0;
  ended_ = !ReadChunk(fd_, buffer_, name_);
  return !ended_;
}

}  // namespace ondrelxb::xbclient
