#include "admin/AdminView.h"

#include <initializer_list>
#include <memory>

#include "qos/xbQosTypes.h"

namespace ondrelxb {

namespace {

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
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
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
      if (i == n - 1) items.emplace_back();
      ++i;
      skipBlanks();
    }
  }
  return items;
}

std::string QueryValue(const AdminGet& get, std::string_view query) {
  const std::string oid = AdminOid(query);
  const IMsgUnitListPtr units = get(std::make_shared<TGetKey>(oid, false), std::make_shared<TGetQos>());
  IMsgUnitPtr first;
  if (units && units->GetCount() > 0) first = units->Get(0);
  if (!first) throw AdminReplyError("The server sent no value for \"" + oid + "\": its reply holds no message");
  return first->GetContent();
}

TAdminView LoadAdminView(const AdminGet& get, std::string host, const TAdminLoadOptions& options) {
  TAdminView view;
  view.host = std::move(host);
  for (const TAdminQuery& q : kNodeQueries) {
    std::string value = QueryValue(get, q.query);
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
    view.node.push_back({std::string(q.caption), std::string(q.query), std::move(value)});
  }
  if (options.sessions) {
    for (TAdminClient& client : view.clients) {
      for (const std::string& item : SplitAdminList(QueryValue(get, SessionListQuery(client.name)))) {
        TAdminSession session{SessionNodeText(client.name, item), {}};
        for (const TAdminQuery& q : kSessionQueries) {
          std::string query = SessionQuery(session.name, q.query);
          std::string value = QueryValue(get, query);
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

}  // namespace ondrelxb
