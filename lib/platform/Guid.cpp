/*
 * Draws 16 bytes from the kernel, overwrites the version and variant bits, and prints them as
 * braced upper-case hex.
 */
#include "platform/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace ondrelxb {

namespace {

void FillRandom(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  // getrandom may deliver fewer bytes than asked, so each pass resumes at done.
  while (done < size) {
    const ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string NewGuidString() {
  std::uint8_t b[16];
  FillRandom(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // 0xFF becomes 0xBF, so this digit is 8, 9, A or B.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10xx

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  // 32 digits, 4 dashes and 2 braces.
  s.reserve(38);
  s.push_back('{');
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[b[i] >> 4]);
    s.push_back(kHex[b[i] & 0x0F]);
  }
  s.push_back('}');
  return s;
}

}  // namespace ondrelxb
