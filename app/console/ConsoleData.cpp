#include "console/ConsoleData.h"

#include <algorithm>
#include <stdexcept>

#include "protocol/xbAccessTypes.h"

namespace ondrelxb {

ConsoleValue QueryOrNa(const AdminGet& get, std::string_view query) {
  // The library's error holds the server's message but not its code, so every
  // refusal of a property query counts as an unknown property.
  try {
    return {QueryValue(get, query), false};
  } catch (const ServerError& e) {
    return {e.what(), true};
  } catch (const AdminReplyError& e) {
    return {e.what(), true};
  }
}

std::size_t SessionIndex(std::string_view query) {
  for (std::size_t i = 0; i < kSessionPropertyCount; ++i) {
    if (kLiveSessionQueries[i] == query) return i;
  }
  throw std::out_of_range("no session property " + std::string(query));
}

std::array<ConsoleValue, kLiveNodeQueries.size()> LoadNodeValues(const AdminGet& get) {
  std::array<ConsoleValue, kLiveNodeQueries.size()> values;
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = QueryOrNa(get, kLiveNodeQueries[i]);
  return values;
}

void RefreshSession(const AdminGet& get, ConsoleSession& session) {
  const std::string prefix = "client/" + session.Name() + "/";
  for (std::size_t i = 0; i < kSessionPropertyCount; ++i) {
    session.values[i] = QueryOrNa(get, prefix + std::string(kLiveSessionQueries[i]));
  }
}

void RefreshTopic(const AdminGet& get, ConsoleTopic& topic) {
  const std::string prefix = "topic/" + topic.oid + "/";
  topic.subscribers = QueryOrNa(get, prefix + "?numSubscribers");
  topic.history = QueryOrNa(get, prefix + "?numOfHistoryEntries");
  const ConsoleValue xml = QueryOrNa(get, TopicQuery(topic.oid));
  topic.xml = xml.na ? std::string() : xml.raw;
}

void PatchView(TAdminView& view, const ConsoleSession& session) {
  for (TAdminClient& client : view.clients) {
    if (client.name != session.client) continue;
    for (TAdminSession& s : client.sessions) {
      if (s.name != session.Name()) continue;
      for (TAdminRow& row : s.counters) {
        const std::string_view suffix = std::string_view(row.query).substr(row.query.rfind("/?") + 1);
        const ConsoleValue& v = session.values[SessionIndex(suffix)];
        if (!v.na) row.value = v.raw;
      }
    }
  }
}

ConsoleSnapshot LoadConsole(const AdminGet& get, std::string host) {
  ConsoleSnapshot snap;
  snap.view = LoadAdminView(get, std::move(host));
  snap.node = LoadNodeValues(get);
  for (const TAdminClient& client : snap.view.clients) {
    snap.clients.push_back({client.name, QueryOrNa(get, "client/" + client.name + "/?numSessions")});
    for (const TAdminSession& s : client.sessions) {
      ConsoleSession session;
      session.client = client.name;
      session.id = s.name.substr(client.name.size() + 1);
      // The counters came with the view; only the rest is asked for.
      for (const TAdminRow& row : s.counters) {
        session.values[SessionIndex(std::string_view(row.query).substr(row.query.rfind("/?") + 1))] = {row.value, false};
      }
      const std::string prefix = "client/" + session.Name() + "/";
      for (std::size_t i = 0; i < kSessionPropertyCount; ++i) {
        const std::string_view q = kLiveSessionQueries[i];
        const bool counter = std::any_of(kSessionQueries.begin(), kSessionQueries.end(),
                                         [q](const TAdminQuery& c) { return c.query.substr(1) == q; });
        if (!counter) session.values[i] = QueryOrNa(get, prefix + std::string(q));
      }
      snap.sessions.push_back(std::move(session));
    }
  }
  for (const TAdminTopic& t : snap.view.topics) {
    ConsoleTopic topic{t.oid, {}, {}, t.xml};
    const std::string prefix = "topic/" + t.oid + "/";
    topic.subscribers = QueryOrNa(get, prefix + "?numSubscribers");
    topic.history = QueryOrNa(get, prefix + "?numOfHistoryEntries");
    snap.topics.push_back(std::move(topic));
  }
  return snap;
}

}  // namespace ondrelxb
