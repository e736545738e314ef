/*
 * Hands each caller the same logger; the static local makes its construction thread-safe.
 */
#include "log/ZvLogFactory.h"

#include "log/ZvLogger.h"

namespace ondrelxb {

ILoggingPtr TLogFactory::GetLogger(std::string_view /*className*/) {
  static const ILoggingPtr logger = std::make_shared<TSimpleLogger>();
  return logger;
}

}  // namespace ondrelxb
