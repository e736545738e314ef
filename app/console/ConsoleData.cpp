#include "console/ConsoleData.h"

#include <algorithm>
#include <stdexcept>

#include "protocol/xbAccessTypes.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {

namespace {

template <class Query>
ConsoleValue Classified(Query query) {
  try {
    return {query(), false, false};
  } catch (const ServerError& e) {
    const bool unknown = e.GetServerCode() == kUnknownPropertyCode;
    return {e.what(), unknown, !unknown};
  } catch (const AdminReplyError& e) {
    return {e.what(), true, false};
  }
}

}  // namespace

ConsoleValue QueryOrNa(const AdminGet& get, std::string_view query) {
  return Classified([&] { return QueryValue(get, query); });
}

ConsoleValue AnswerOrNa(const std::string& oid, const TAsyncResult<IMsgUnitListPtr>& result) {
  return Classified([&] {
    const IMsgUnitListPtr& units = result.Get();
    IMsgUnitPtr first;
    if (units && units->GetCount() > 0) first = units->Get(0);
    if (!first) throw AdminReplyError("The server sent no value for \"" + oid + "\": its reply holds no message");
    return first->GetContent();
  });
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
  topic.xml = xml.na || xml.failed ? std::string() : xml.raw;
}

void PatchView(TAdminView& view, const ConsoleSession& session) {
  for (TAdminClient& client : view.clients) {
    if (client.name != session.client) continue;
    for (TAdminSession& s : client.sessions) {
      if (s.name != session.Name()) continue;
      for (TAdminRow& row : s.counters) {
        const std::string_view suffix = std::string_view(row.query).substr(row.query.rfind("/?") + 1);
        const ConsoleValue& v = session.values[SessionIndex(suffix)];
        if (!v.na && !v.failed) row.value = v.raw;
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

std::shared_ptr<ConsoleFetcher> ConsoleFetcher::Create(AdminGetAsync get, std::size_t window) {
  return std::shared_ptr<ConsoleFetcher>(new ConsoleFetcher(std::move(get), std::max<std::size_t>(window, 1)));
}

AdminGetAsync ConsoleFetcher::Immediate(AdminGet get) {
  return [get = std::move(get)](const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done) {
    TAsyncResult<IMsgUnitListPtr> result;
    try {
      result = TAsyncResult<IMsgUnitListPtr>::Success(get(key, qos));
    } catch (...) {
      result = TAsyncResult<IMsgUnitListPtr>::Failure(std::current_exception());
    }
    done(result);
  };
}

void ConsoleFetcher::Ask(std::string query, Done done) {
  if (stopped_) return;
  asked_.emplace_back(std::move(query), std::move(done));
  backgroundLeft_ = true;
  idleTold_ = false;
  Pump();
}

void ConsoleFetcher::Resume() {
  if (stopped_) return;
  backgroundLeft_ = true;
  idleTold_ = false;
  Pump();
}

void ConsoleFetcher::Stop() {
  stopped_ = true;
  asked_.clear();
  backgroundLeft_ = false;
}

void ConsoleFetcher::Pump() {
  // A get that completes at once answers inside Send: the loop, not recursion, goes on.
  if (pumping_) return;
  pumping_ = true;
  const auto keep = shared_from_this();
  while (!stopped_ && inFlight_ < window_) {
    std::string query;
    Done done;
    if (!asked_.empty()) {
      query = std::move(asked_.front().first);
      done = std::move(asked_.front().second);
      asked_.pop_front();
    } else if (!backgroundLeft_ || !Background || !Background(query, done)) {
      backgroundLeft_ = false;
      break;
    }
    Send(std::move(query), std::move(done));
  }
  pumping_ = false;
  if (!stopped_ && Idle() && !idleTold_) {
    idleTold_ = true;
    if (OnIdle) OnIdle();
  }
}

void ConsoleFetcher::Send(std::string query, Done done) {
  ++inFlight_;
  std::string oid = AdminOid(query);
  auto key = std::make_shared<TGetKey>(oid, false);
  std::weak_ptr<ConsoleFetcher> self = weak_from_this();
  get_(key, std::make_shared<TGetQos>(),
       [self, oid = std::move(oid), done = std::move(done)](const TAsyncResult<IMsgUnitListPtr>& result) {
         if (const auto fetcher = self.lock()) fetcher->Answered(oid, result, done);
       });
}

void ConsoleFetcher::Answered(const std::string& oid, const TAsyncResult<IMsgUnitListPtr>& result,
                              const Done& done) {
  --inFlight_;
  if (stopped_) return;
  ConsoleValue value;
  try {
    value = AnswerOrNa(oid, result);
  } catch (...) {
    Stop();
    if (OnFailure) OnFailure(std::current_exception());
    return;
  }
  if (done) done(value);
  Pump();
}

}  // namespace ondrelxb
