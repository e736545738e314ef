#include "Handlers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <pugixml.hpp>
#include <sstream>
#include <string_view>

#include "Replies.h"
#include "Xml.h"

namespace ondrelxb::xbsim {

namespace {

Outcome Fail(std::string code, std::string message) {
  Outcome out;
  out.error = ServerError{std::move(code), std::move(message)};
  return out;
}

Outcome Answer(std::vector<MsgUnit> units) {
  Outcome out;
  out.units = std::move(units);
  return out;
}

// Tells a missing child (empty optional) from an empty one (empty string), so that callers can
// apply a default to the first only.
std::optional<std::string> ChildText(const pugi::xml_node& root, const char* name) {
  const pugi::xml_node child = root.child(name);
  if (!child) return std::nullopt;
  return std::string(child.text().as_string());
}

// Raw format adds no indentation or line breaks, so the element can be embedded in a reply or kept
// as a topic key. A null node prints as an empty string.
std::string PrintRaw(const pugi::xml_node& node) {
  std::ostringstream text;
  node.print(text, "", pugi::format_raw | pugi::format_attribute_single_quote);
  return text.str();
}

// The request's first key, or the error that answers a malformed one.
std::optional<KeyQuery> RequestKey(const Frame& request, Outcome& failure) {
  // Stays empty both for a request without units and for a key that ParseKey refuses; the two get
  // the same error. On success `failure` is left untouched.
  std::optional<KeyQuery> key;
  if (!request.units.empty()) key = ParseKey(request.units[0].key);
  if (!key) failure = Fail("user.illegalArgument", "The " + request.method + " key is not a well-formed key");
  return key;
}

// The request's QoS; an empty one reads as a root without children.
bool LoadQos(const Frame& request, pugi::xml_document& doc, Outcome& failure) {
  const std::string& text = request.units[0].qos;
  if (text.empty() || doc.load_buffer(text.data(), text.size())) return true;
  failure = Fail("user.illegalArgument", "The " + request.method + " QoS is not well-formed XML");
  return false;
}

// What a get or subscribe QoS asks of each topic's history. Without a history
// element: the newest message alone.
struct HistoryWish {
  long long numEntries = 1;  // negative: every kept one
  bool newestFirst = true;
};

std::optional<HistoryWish> ReadHistory(const pugi::xml_node& qos, Outcome& failure) {
  HistoryWish wish;
  const pugi::xml_node history = qos.child("history");
  if (const pugi::xml_attribute n = history.attribute("numEntries")) {
    const std::string_view text = n.value();
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), wish.numEntries);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
      failure = Fail("user.illegalArgument", "The history numEntries '" + std::string(text) + "' is not a number");
      return std::nullopt;
    }
  }
  wish.newestFirst = std::string_view(history.attribute("newestFirst").as_string("true")) != "false";
  return wish;
}

}  // namespace

// The session check comes before the method lookup, so an unknown method with an unknown session
// id is answered with accessDenied, not with illegalArgument.
Outcome Handlers::Handle(const Frame& request, int connId) {
  struct Route {
    std::string_view method;
    std::uint64_t Counters::*counter;  // nullptr: not counted
    Outcome (Handlers::*handle)(const Frame&, Session&);
  };
  // Both publish variants share a handler and a counter; Publish tells them apart by the method
  // name.
  static constexpr Route kRoutes[] = {
      {"get", &Counters::get, &Handlers::Get},
      {"publish", &Counters::publish, &Handlers::Publish},
      {"publishOneway", &Counters::publish, &Handlers::Publish},
      {"subscribe", &Counters::subscribe, &Handlers::Subscribe},
      {"unSubscribe", &Counters::unSubscribe, &Handlers::UnSubscribe},
      {"erase", &Counters::erase, &Handlers::Erase},
      {"disconnect", nullptr, &Handlers::Disconnect},
  };
  if (request.method == "connect") return Connect(request, connId);
  if (request.method == "ping") return Answer({{std::string(kOkQos), "", ""}});
  Session* session = model_.FindSession(request.sessionId);
  if (session == nullptr) {
    return Fail("user.security.authentication.accessDenied",
                "The session id of this " + request.method + " request is unknown");
  }
  for (const Route& route : kRoutes) {
    if (route.method != request.method) continue;
    // Counted before the handler runs, so requests that end in an error count as well.
    if (route.counter != nullptr) ++(session->counters.*route.counter);
    return (this->*route.handle)(request, *session);
  }
  return Fail("user.illegalArgument", "Unknown method '" + request.method + "'");
}

Outcome Handlers::Connect(const Frame& request, int connId) {
  if (request.units.empty()) return Fail("user.illegalArgument", "The connect request carries no QoS");
  pugi::xml_document doc;
  const std::string& qos = request.units[0].qos;
  if (!doc.load_buffer(qos.data(), qos.size())) {
    return Fail("user.illegalArgument", "The connect QoS is not well-formed XML");
  }
  const pugi::xml_node root = doc.document_element();
  const pugi::xml_node security = root.child("securityService");
  LoginRequest login;
  pugi::xml_document credentials;
  const std::string wrapped = std::string("<c>") + security.child_value() + "</c>";
  if (security && credentials.load_buffer(wrapped.data(), wrapped.size())) {
    login.user = credentials.first_child().child("user").text().as_string();
    login.password = credentials.first_child().child("passwd").text().as_string();
  }
  const bool accepted =
      o_.acceptAny || (security && o_.password && login.user == o_.user && login.password == *o_.password);
  if (!accepted) {
    log_.Log("refused a login for user '" + login.user + "'");
    return Fail("user.security.authentication.accessDenied", "Access denied for user '" + login.user + "'");
  }
  const pugi::xml_node sessionQos = root.child("session");
  login.sessionName = sessionQos.attribute("name").as_string();
  login.maxSessions = sessionQos.attribute("maxSessions").as_int(10);
  CallbackSettings callback;
  bool hasCallback = false;
  for (const pugi::xml_node queue : root.children("queue")) {
    if (std::string_view(queue.attribute("relating").as_string()) != "callback") continue;
    callback.maxEntries = static_cast<std::size_t>(std::max(1, queue.attribute("maxEntries").as_int(1000)));
    if (const pugi::xml_node cb = queue.child("callback")) {
      hasCallback = true;
      callback.sessionId = cb.attribute("sessionId").as_string();
      callback.pingIntervalMs = cb.attribute("pingInterval").as_int(10000);
      login.keep = cb.attribute("retries").as_int(0) < 0;
    }
  }
  std::optional<ServerError> error;
  bool resumed = false;
  Session* session = model_.Login(login, connId, resumed, error);
  if (session == nullptr) return Fail(error->code, error->message);
  session->cbQueueMaxMsgs = callback.maxEntries;
  const pugi::xml_attribute timeout = sessionQos.attribute("timeout");
  session->timeoutMs = timeout ? std::max(0LL, timeout.as_llong(0)) : o_.sessionTimeoutMs;
  callback.keep = session->keep;
  log_.Log((resumed ? "new login of kept session " : "login of ") + session->Name() + " on connection " +
           std::to_string(connId));
  Outcome out = Answer({{ConnectReplyQos(PrintRaw(security), model_.NodeId(), session->Name(), session->secretId,
                                         session->timeoutMs, login.maxSessions, resumed),
                         "", ""}});
  out.opened = session->secretId;
  out.resumed = resumed;
  if (hasCallback) out.callback = std::move(callback);
  return out;
}

Outcome Handlers::Get(const Frame& request, Session&) {
  Outcome failure;
  const auto key = RequestKey(request, failure);
  if (!key) return failure;
  if (!key->xpath && key->oid.rfind("__cmd:", 0) == 0) {
    std::string_view query = std::string_view(key->oid).substr(6);
    std::optional<ServerError> error;
    std::string killed;
    auto value = model_.Kill(query, killed, error);
    if (!value && !error) value = model_.Admin(query, error);
    if (!value) return Fail(error->code, error->message);
    // The answer's key always names the node.
    const std::string prefix = "/node/" + model_.NodeId() + "/";
    if (query.substr(0, prefix.size()) == prefix) query.remove_prefix(prefix.size());
    Outcome out = Answer({{std::string(kOkQos), AdminReplyKey(prefix + std::string(query)), *value}});
    if (!killed.empty()) log_.Log(*value);
    out.killed = std::move(killed);
    return out;
  }
  pugi::xml_document qosDoc;
  if (!LoadQos(request, qosDoc, failure)) return failure;
  const auto history = ReadHistory(qosDoc.document_element(), failure);
  if (!history) return failure;
  std::vector<MsgUnit> units;
  for (const Topic* topic : model_.Match(*key)) {
    std::vector<const Message*> messages = topic->history.Recent(history->numEntries);
    if (history->newestFirst) std::reverse(messages.begin(), messages.end());
    for (const Message* m : messages) units.push_back({UpdateQos(*m, {}), m->key, m->content});
  }
  return Answer(std::move(units));
}

Outcome Handlers::Publish(const Frame& request, Session& session) {
  struct Parsed {
    std::string oid, key;
    PublishFacts facts;
    std::vector<std::string> destinations;
  };
  // Every unit is checked before any is published.
  std::vector<Parsed> parsed;
  for (const MsgUnit& unit : request.units) {
    pugi::xml_document keyDoc, qosDoc;
    const bool keyOk = keyDoc.load_buffer(unit.key.data(), unit.key.size()) &&
                       std::string_view(keyDoc.document_element().name()) == "key";
    if (!keyOk) return Fail("user.illegalArgument", "The publish key is not a well-formed key");
    if (!unit.qos.empty() && !qosDoc.load_buffer(unit.qos.data(), unit.qos.size())) {
      return Fail("user.illegalArgument", "The publish QoS is not well-formed XML");
    }
    pugi::xml_node key = keyDoc.document_element();
    Parsed p;
    p.oid = key.attribute("oid").as_string();
    if (p.oid.rfind("__cmd:", 0) == 0) {
      return Fail("user.illegalArgument", "Administrative oids cannot be published to");
    }
    p.key = unit.key;
    if (p.oid.empty()) {
      p.oid = "__oid:" + model_.NewRcvNanos();
      key.attribute("oid") ? key.attribute("oid").set_value(p.oid.c_str())
                           : key.append_attribute("oid").set_value(p.oid.c_str());
      p.key = PrintRaw(keyDoc.document_element());
    }
    p.facts.contentMime = key.attribute("contentMime").as_string("text/plain");
    const pugi::xml_node qos = qosDoc.document_element();
    p.facts.priority = ChildText(qos, "priority").value_or("");
    for (const pugi::xml_node prop : qos.children("clientProperty")) p.facts.clientProperties += PrintRaw(prop);
    p.facts.persistent = qos.child("persistent") && ChildText(qos, "persistent") != "false";
    for (const pugi::xml_node dest : qos.children("destination")) p.destinations.push_back(dest.text().as_string());
    parsed.push_back(std::move(p));
  }
  Outcome out;
  out.answered = request.method == "publish";
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    std::vector<Model::Delivery> deliveries;
    const Topic& topic = model_.Publish(session, parsed[i].key, request.units[i].content, parsed[i].oid,
                                        std::move(parsed[i].facts), deliveries, parsed[i].destinations);
    out.units.push_back({PublishReplyQos(topic), "", ""});
    const Message& m = topic.Newest();
    for (const auto& d : deliveries) {
      out.updates.push_back({d.sessionSecret, {UpdateQos(m, d.subscriptionId), m.key, m.content}});
    }
  }
  return out;
}

Outcome Handlers::Subscribe(const Frame& request, Session& session) {
  Outcome failure;
  const auto key = RequestKey(request, failure);
  if (!key) return failure;
  pugi::xml_document qosDoc;
  if (!LoadQos(request, qosDoc, failure)) return failure;
  const pugi::xml_node qos = qosDoc.document_element();
  const auto history = ReadHistory(qos, failure);
  if (!history) return failure;
  std::string wanted = qos.child("subscribe").attribute("id").as_string();
  if (wanted.empty()) wanted = ChildText(qos, "id").value_or("");
  const bool initialUpdate = ChildText(qos, "initialUpdate").value_or("true") != "false";
  const std::string id = model_.Subscribe(session, *key, wanted);
  if (id.empty()) return Fail("user.illegalArgument", "The subscription id '" + wanted + "' is in use");
  Outcome out = Answer({{SubscribeReplyQos(id), "", ""}});
  const auto topics = model_.Match(*key);
  if (initialUpdate) {
    // Stored messages go out oldest first, whatever order a get would list them in.
    for (const Topic* topic : topics) {
      for (const Message* m : topic->history.Recent(history->numEntries)) {
        out.updates.push_back({session.secretId, {UpdateQos(*m, id, true), m->key, m->content}});
      }
    }
  }
  // --burst: that many made-up updates follow at once, beyond the queue's limit.
  for (int i = 1; i <= o_.burst; ++i) {
    const std::string oid = topics.empty() ? (key->xpath ? "burst" : key->oid) : topics.front()->oid;
    Message burst;
    burst.key = KeyXml(oid);
    burst.publisher = "xbsim";
    burst.rcvNanos = model_.NewRcvNanos();
    out.updates.push_back({session.secretId,
                           {UpdateQos(burst, id), burst.key,
                            "burst " + std::to_string(i) + " of " + std::to_string(o_.burst)}});
  }
  return out;
}

Outcome Handlers::UnSubscribe(const Frame& request, Session& session) {
  Outcome failure;
  const auto key = RequestKey(request, failure);
  if (!key) return failure;
  std::vector<MsgUnit> units;
  // One unit for each id the model reports as ended; if there are none, the client gets an empty
  // reply rather than an error.
  for (const auto& id : model_.UnSubscribe(session, *key)) units.push_back({SubscribeReplyQos(id), "", ""});
  return Answer(std::move(units));
}

Outcome Handlers::Erase(const Frame& request, Session& session) {
  Outcome failure;
  const auto key = RequestKey(request, failure);
  if (!key) return failure;
  // Every subscriber of an erased topic is told so.
  std::vector<Update> notices;
  for (const Topic* topic : model_.Match(*key)) {
    for (const auto& d : model_.Subscribers(topic->oid)) {
      notices.push_back({d.sessionSecret,
                         {ErasedQos(session.Name(), d.subscriptionId, model_.NewRcvNanos()), topic->Newest().key,
                          ErasedContent(model_.NodeId(), topic->oid)}});
    }
  }
  std::vector<MsgUnit> units;
  for (const auto& oid : model_.Erase(*key)) units.push_back({EraseReplyQos(oid), "", ""});
  Outcome out = Answer(std::move(units));
  out.updates = std::move(notices);
  return out;
}

Outcome Handlers::Disconnect(const Frame&, Session& session) {
  log_.Log("logout of " + session.Name());
  Outcome out = Answer({{std::string(kOkQos), "", ""}});
  // The secret is copied first and Logout gets the copy, so neither the call nor the Outcome
  // depends on the session after it is logged out.
  out.closed = session.secretId;
  model_.Logout(out.closed);
  return out;
}

}  // namespace ondrelxb::xbsim
