#pragma once

#include <string_view>

#include "log/ZvLog.h"

namespace ondrelxb {

class TLogFactory {
 public:
  TLogFactory() = delete;
  // The one shared logger, created on first use; the class name is not used.
  static ILoggingPtr GetLogger(std::string_view className = {});
};

}  // namespace ondrelxb
