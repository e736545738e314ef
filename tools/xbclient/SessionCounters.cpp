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

std::string CountersJson(const SessionCounters& session) {
  JsonObject counters;
  for (std::size_t i = 0; i < kCounterNames.size(); ++i) {
    const auto number = DecimalValue(session.values[i]);
    number ? counters.Number(kCounterNames[i], static_cast<double>(*number))
           : counters.Text(kCounterNames[i], session.values[i]);
  }
  return counters.Done();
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
