#include "SessionCounters.h"

#include <algorithm>
#include <cctype>

#include "Format.h"
#include "Json.h"
#include "Session.h"

namespace ondrelxb::xbclient {

std::vector<SessionCounters> LoadSessions(const AdminGet& get, const std::string& client) {
  std::vector<SessionCounters> sessions;
  for (const std::string& item : SplitAdminList(QueryValue(get, SessionListQuery(client)))) {
    SessionCounters session{SessionNodeText(client, item), false, {}};
    for (std::size_t i = 0; i < kSessionQueries.size() && !session.gone; ++i) {
      try {
        session.values[i] = QueryValue(get, SessionQuery(session.name, kSessionQueries[i].query));
      } catch (const xb::error& e) {
        if (!IsServerError(e)) throw;
        session.gone = true;
      } catch (const AdminReplyError&) {
        session.gone = true;
      }
    }
    sessions.push_back(std::move(session));
  }
  return sessions;
}

Json CountersJson(const SessionCounters& session) {
  Json counters = Json::object();
  for (std::size_t i = 0; i < kCounterNames.size(); ++i) {
    counters[std::string(kCounterNames[i])] = NumberOrText(session.values[i]);
  }
  return counters;
}

std::vector<std::string> CounterHeader(bool rates) {
  std::vector<std::string> header = {"SESSION"};
  for (std::string_view name : kCounterNames) {
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    header.push_back(upper);
    if (rates) header.push_back("/s");
  }
  return header;
}

}  // namespace ondrelxb::xbclient
