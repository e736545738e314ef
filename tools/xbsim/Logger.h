#pragma once

#include <cstdio>
#include <string>

namespace ondrelxb::xbsim {

// The simulator's log lines on standard error.
struct Logger {
  bool quiet = false;  // no lines at all
  bool verbose = false;

  void Log(const std::string& line) const {
    if (!quiet) std::fprintf(stderr, "xbsim: %s\n", line.c_str());
  }
  void Verbose(const std::string& line) const {
    if (verbose) Log(line);
  }
};

}  // namespace ondrelxb::xbsim
