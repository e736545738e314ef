#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "Json.h"
#include "admin/AdminView.h"

namespace ondrelxb::xbclient {

// The six counters of a session in the order of kSessionQueries, by the names --sort takes.
inline constexpr std::array<std::string_view, 6> kCounterNames = {"publish",     "get",   "subscribe",
                                                                  "unsubscribe", "erase", "update"};

struct SessionCounters {
  std::string name;   // client "/" session id
  bool gone = false;  // ended between the list and its counters
  std::array<std::string, 6> values;
};

// Every session of the client with its counters, one query at a time.
std::vector<SessionCounters> LoadSessions(const AdminGet& get, const std::string& client);
// The counters as one JSON object: numbers where they read as such, else their text.
Json CountersJson(const SessionCounters& session);
// "SESSION" and the counters in capitals, each followed by "/s" with rates.
std::vector<std::string> CounterHeader(bool rates);

}  // namespace ondrelxb::xbclient
