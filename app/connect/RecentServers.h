#pragma once

#include <vector>

#include "ConnectSettings.h"

class QSettings;

namespace ondrelxb {

// The servers logged in to, most recent first, kept in the given settings store.
// Passwords are never written: a remembered entry comes back with an empty one.
class TRecentServers {
 public:
  static constexpr int kMaxEntries = 10;

  explicit TRecentServers(QSettings& store) : store_(store) {}

  std::vector<TConnectSettings> List() const;
  // Moves the server (same host and port) to the front.
  void Remember(const TConnectSettings& settings);
  void Clear();

 private:
  void Write(const std::vector<TConnectSettings>& list);

  QSettings& store_;
};

}  // namespace ondrelxb
