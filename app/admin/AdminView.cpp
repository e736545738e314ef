#include "admin/AdminView.h"

#include <initializer_list>
#include <utility>

#include "protocol/xbAsync.h"

namespace ondrelxb {

namespace {

// NUL is not a blank here, while EndsUnquotedItem does stop at it.
bool IsBlank(char c) noexcept {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

bool EndsUnquotedItem(char c) noexcept {
  return c == ',' || static_cast<unsigned char>(c) <= 32;
}

std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

}  // namespace

std::string AdminOid(std::string_view query) { return Concat({kAdminOidPrefix, query}); }

std::string SessionListQuery(std::string_view client) { return Concat({"client/", client, "/?sessionList"}); }

std::string SessionQuery(std::string_view session, std::string_view suffix) {
  return Concat({"client/", session, suffix});
}

std::string TopicQuery(std::string_view topic) { return Concat({"topic/", topic, "/?toXml"}); }

std::string SessionNodeText(std::string_view client, std::string_view item) { return Concat({client, "/", item}); }

std::vector<std::string> SplitAdminList(std::string_view text) {
  // A NUL ends the text; scanning on would take empty items at it for ever.
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> items;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < n && IsBlank(text[i])) ++i;
  };
  skipBlanks();
  // Blanks separate items just as commas do: a, "b,c" d gives a, then b,c, then d. Two commas in a
  // row give an empty item between them.
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          // A doubled quote stands for one, so "a""b" gives a"b. Without a closing quote the item
          // runs to the end of the text.
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      const std::size_t start = i;
      while (i < n && !EndsUnquotedItem(text[i])) ++i;
      item.assign(text.substr(start, i - start));
    }
    items.push_back(std::move(item));
    skipBlanks();
    if (i < n && text[i] == ',') {
      // A comma as the very last character adds an empty item: "a," gives a and an empty one.
      if (i == n - 1) items.emplace_back();
      ++i;
      skipBlanks();
    }
  }
  return items;
}

std::string FirstContent(const std::string& oid, const TAdminUnits& units) {
  if (units.empty()) throw AdminReplyError("The server sent no value for \"" + oid + "\": its reply holds no message");
  return units.front().content;
}

namespace {

// A session counter: kGoneValue when the server refused the query.
template <class Query>
std::string CounterValue(const AdminRefused& refused, Query query) {
  try {
    return query();
  } catch (const AdminReplyError&) {
    throw;  // the server answered, without a value
  } catch (...) {
    if (refused && refused(std::current_exception())) return std::string(kGoneValue);
    throw;
  }
}

// Queries in flight together; their values are read in any order, each waiting for its reply.
class TQueryBatch {
 public:
  // Only a reference is kept, so the function must outlive the batch.
  explicit TQueryBatch(const AdminGetAsync& get) : get_(get) {}

  std::size_t Add(std::string query) {
    std::string oid = AdminOid(query);
    TRequestHandle<TAdminUnits> handle;
    get_(oid, [completion = handle.Completion()](std::exception_ptr error, TAdminUnits units) {
      completion(error ? TAsyncResult<TAdminUnits>::Failure(std::move(error))
                       : TAsyncResult<TAdminUnits>::Success(std::move(units)));
    });
    pending_.push_back({std::move(oid), std::move(query), std::move(handle)});
    return pending_.size() - 1;
  }
  const std::string& Query(std::size_t index) const { return pending_[index].query; }
  // Raises the query's error as the blocking get would.
  std::string Value(std::size_t index) const {
    const TPending& p = pending_[index];
    return FirstContent(p.oid, p.handle.Get());
  }
  std::size_t Size() const noexcept { return pending_.size(); }
  // Waits until every query has its answer.
  void AwaitAll() const {
    for (const TPending& p : pending_) p.handle.Result();
  }

 private:
  struct TPending {
    std::string oid;
    std::string query;
    TRequestHandle<TAdminUnits> handle;
  };
  const AdminGetAsync& get_;
  std::vector<TPending> pending_;
};

void AddNodeRow(TAdminView& view, const TAdminQuery& q, std::string value) {
  switch (q.list) {
    case lkClients:
      for (std::string& name : SplitAdminList(value)) view.clients.push_back({std::move(name), {}});
      break;
    case lkTopics:
      for (std::string& oid : SplitAdminList(value)) view.topics.push_back({std::move(oid), {}});
      break;
    case lkSubscriptions:
      view.subscriptions = SplitAdminList(value);
      break;
    case lkNone:
      break;
  }
  // Moved last, after the switch has split it: a list query fills its names and also appears as a
  // row with its raw text.
  view.node.push_back({std::string(q.caption), std::string(q.query), std::move(value)});
}

}  // namespace

std::string QueryValue(const AdminGet& get, std::string_view query) {
  const std::string oid = AdminOid(query);
  return FirstContent(oid, get(oid));
}

std::vector<TQueryAnswer> QueryValues(const AdminGetAsync& get, const std::vector<std::string>& queries) {
  TQueryBatch batch(get);
  for (const std::string& query : queries) batch.Add(query);
  batch.AwaitAll();
  std::vector<TQueryAnswer> answers(queries.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    try {
      answers[i].value = batch.Value(i);
    } catch (...) {
      // The error stays with its own query, so answers[i] belongs to queries[i] and the others
      // remain readable.
      answers[i].error = std::current_exception();
    }
  }
  return answers;
}

std::optional<double> CounterRate(std::optional<long long> before, std::optional<long long> after,
                                  std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (!before || !after || seconds <= 0) return std::nullopt;
  return static_cast<double>(*after - *before) / seconds;
}

TAdminView LoadAdminView(const AdminGet& get, const AdminRefused& refused, std::string host,
                         const TAdminLoadOptions& options) {
  TAdminView view;
  view.host = std::move(host);
  for (const TAdminQuery& q : kNodeQueries) AddNodeRow(view, q, QueryValue(get, q.query));
  if (options.sessions) {
    for (TAdminClient& client : view.clients) {
      for (const std::string& item : SplitAdminList(QueryValue(get, SessionListQuery(client.name)))) {
        TAdminSession session{SessionNodeText(client.name, item), {}};
        for (const TAdminQuery& q : kSessionQueries) {
          std::string query = SessionQuery(session.name, q.query);
          std::string value = CounterValue(refused, [&] { return QueryValue(get, query); });
          session.counters.push_back({std::string(q.caption), std::move(query), std::move(value)});
        }
        client.sessions.push_back(std::move(session));
      }
    }
  }
  if (options.topics) {
    for (TAdminTopic& topic : view.topics) topic.xml = QueryValue(get, TopicQuery(topic.oid));
  }
  return view;
}

TAdminView LoadAdminView(const AdminGetAsync& get, const AdminRefused& refused, std::string host,
                         const TAdminLoadOptions& options) {
  TAdminView view;
  view.host = std::move(host);
  TQueryBatch node(get);
  for (const TAdminQuery& q : kNodeQueries) node.Add(std::string(q.query));
  node.AwaitAll();
  for (std::size_t i = 0; i < kNodeQueries.size(); ++i) AddNodeRow(view, kNodeQueries[i], node.Value(i));

  TQueryBatch lists(get);
  if (options.sessions) {
    for (const TAdminClient& client : view.clients) lists.Add(SessionListQuery(client.name));
  }
  TQueryBatch topics(get);
  if (options.topics) {
    for (const TAdminTopic& topic : view.topics) topics.Add(TopicQuery(topic.oid));
  }
  lists.AwaitAll();
  TQueryBatch counters(get);
  if (options.sessions) {
    std::size_t index = 0;
    for (TAdminClient& client : view.clients) {
      for (const std::string& item : SplitAdminList(lists.Value(index++))) {
        TAdminSession session{SessionNodeText(client.name, item), {}};
        for (const TAdminQuery& q : kSessionQueries) {
          counters.Add(SessionQuery(session.name, q.query));
          session.counters.push_back({std::string(q.caption), {}, {}});
        }
        client.sessions.push_back(std::move(session));
      }
    }
  }
  counters.AwaitAll();
  topics.AwaitAll();
  std::size_t index = 0;
  for (TAdminClient& client : view.clients) {
    for (TAdminSession& session : client.sessions) {
      for (TAdminRow& row : session.counters) {
        row.query = counters.Query(index);
        row.value = CounterValue(refused, [&] { return counters.Value(index); });
        ++index;
      }
    }
  }
  for (std::size_t i = 0; i < topics.Size(); ++i) view.topics[i].xml = topics.Value(i);
  return view;
}

}  // namespace ondrelxb
