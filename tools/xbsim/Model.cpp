#include "Model.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "Replies.h"

namespace ondrelxb::xbsim {

namespace {

// A prefix without the closing bracket: the constructor appends the node id and "]", and Login
// refuses client names that start with it.
const char* const kInternalClient = "__RequestBroker_internal[";

// The wall clock can stand still or step back between two calls, so a caller that needs rising
// values has to enforce that itself, as NewRcvNanos does.
std::uint64_t WallNanos() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The browser splits lists at commas and blanks and honours double quotes.
std::string ListItem(const std::string& item) {
  // An empty item is quoted as well, so it shows up as "" instead of vanishing between two commas.
  bool plain = !item.empty();
  for (const char c : item) {
    // Without the cast, bytes above 127, as in UTF-8 names, would be negative where char is signed
    // and would count as blanks.
    if (c == ',' || c == '"' || static_cast<unsigned char>(c) <= ' ') plain = false;
  }
  if (plain) return item;
  std::string out = "\"";
  for (const char c : item) {
    // A quote inside an item is doubled, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Built by appending: GCC 12 warns falsely on "-" + std::to_string(n) at -O3.
std::string NegativeId(std::uint64_t n) {
  std::string id = "-";
  id += std::to_string(n);
  return id;
}

}  // namespace

// The items "a" and "b c" give a,"b c". An empty list gives an empty string.
std::string JoinList(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += ListItem(items[i]);
  }
  return out;
}

// Uses the time zone of the process. The milliseconds are split by hand because std::tm stops at
// seconds: 1500 ms after the epoch is second 1 with the suffix .500.
std::string LocalTimestamp(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

Model::Model(std::string nodeId, std::string hostName, std::size_t historyMax)
    : nodeId_(std::move(nodeId)),
      hostName_(std::move(hostName)),
      historyMax_(std::max<std::size_t>(historyMax, 1)),
      startWall_(std::chrono::system_clock::now()),
      start_(Clock::now()) {
  startupDate_ = LocalTimestamp(startWall_);
  instanceId_ = "/xbsim/node/" + nodeId_ + "/instanceId/" + std::to_string(WallNanos());
  // The server's own client, as real servers list it.
  AddSession(kInternalClient + nodeId_ + "]", "-1", -1, startupDate_);
}

// Takes 16 bytes from the back of the random buffer and returns "sessionId:" with 32 hex digits.
// One fill of 4096 bytes serves 256 secrets before the kernel is asked again. Throws when the
// kernel gives no random bytes.
std::string Model::NewSecret() {
  constexpr std::size_t kBytes = 16;
  if (randomLeft_ < kBytes) {
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for, or be interrupted by a signal, so the loop
    // goes on until the buffer is full.
    while (got < sizeof random_) {
      const ssize_t n = ::getrandom(random_ + got, sizeof random_ - got, 0);
      if (n < 0 && errno != EINTR) throw std::runtime_error("getrandom failed");
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    randomLeft_ = sizeof random_;
  }
  static const char* hex = "0123456789abcdef";
  std::string out = "sessionId:";
  for (std::size_t i = 0; i < kBytes; ++i) {
    // randomLeft_ is the count of unused bytes at the front; decrementing first makes 4096 read
    // index 4095.
    unsigned char& b = random_[--randomLeft_];
    out += hex[b >> 4];
    out += hex[b & 15];
    // A used byte is wiped so that the secret can't be read back from the buffer.
    b = 0;
  }
  return out;
}

// Returns strictly rising numbers even when the clock does not: after 1000, a clock reading of 990
// yields 1001. Topic receive times and generated subscription ids draw from the same sequence.
std::string Model::NewRcvNanos() {
  std::uint64_t now = WallNanos();
  if (now <= lastNanos_) now = lastNanos_ + 1;
  lastNanos_ = now;
  return std::to_string(now);
}

// Checks nothing: Login validates names, ids and limits before it gets here, while the constructor
// and the seeding methods call it directly. The returned reference stays valid until Logout, since
// the map owns the session through a pointer and a rehash does not move it.
Session& Model::AddSession(const std::string& client, std::string publicId, int connId, std::string loginTime) {
  auto session = std::make_unique<Session>();
  session->client = client;
  session->publicId = std::move(publicId);
  session->secretId = NewSecret();
  session->connId = connId;
  session->loginTime = std::move(loginTime);
  session->loginAt = Clock::now();
  // Taken before the pointer is moved into the map, after which the local one is null.
  Session& ref = *session;
  // A secret listed here must also be a key of sessions_, because other methods look it up with
  // at(), which throws on a missing key.
  clients_[client].push_back(ref.secretId);
  sessions_.emplace(ref.secretId, std::move(session));
  return ref;
}

Session* Model::Login(const LoginRequest& request, int connId, bool& resumed, std::optional<ServerError>& error) {
  resumed = false;
  const auto slash = request.sessionName.find('/');
  const std::string client = request.sessionName.substr(0, slash);
  std::string publicId;
  if (slash != std::string::npos) publicId = request.sessionName.substr(slash + 1);
  if (client.empty()) {
    error = ServerError{"user.illegalArgument", "The login session name is empty"};
    return nullptr;
  }
  if (client.size() == 1) {  // as real servers answer a one-character name
    error = ServerError{"user.illegalArgument", "Given loginName is null"};
    return nullptr;
  }
  if (client.rfind(kInternalClient, 0) == 0) {
    error = ServerError{"user.security.authentication.accessDenied",
                        "The client name '" + client + "' is reserved"};
    return nullptr;
  }
  if (slash != std::string::npos) {
    long long id = 0;
    const auto [ptr, ec] = std::from_chars(publicId.data(), publicId.data() + publicId.size(), id);
    if (ec != std::errc() || ptr != publicId.data() + publicId.size() || id <= 0) {
      error = ServerError{"user.illegalArgument",
                          "The session id in '" + request.sessionName + "' must be a positive number"};
      return nullptr;
    }
  }
  if (Session* existing = publicId.empty() ? nullptr : FindPublic(client, publicId)) {
    if (!existing->keep) {
      error = ServerError{"user.connect.multiple",
                          "The session '" + request.sessionName + "' is already logged in"};
      return nullptr;
    }
    // A kept session is taken up by the next login of its name, on whatever connection.
    resumed = true;
    existing->connId = connId;
    existing->away = false;
    existing->keep = request.keep;
    return existing;
  }
  const auto it = clients_.find(client);
  if (it != clients_.end() && static_cast<long long>(it->second.size()) >= request.maxSessions) {
    error = ServerError{"user.configuration.maxSession",
                        "Max sessions of " + std::to_string(request.maxSessions) + " for client '" + client +
                            "' reached"};
    return nullptr;
  }
  const bool keep = request.keep && !publicId.empty();
  if (publicId.empty()) publicId = NegativeId(nextPublicId_++);
  Session& session = AddSession(client, publicId, connId, LocalTimestamp(std::chrono::system_clock::now()));
  session.keep = keep;
  return &session;
}

// Removes the session's subscriptions, its entry under the client name and at last the session
// itself. An unknown secret is ignored, so a second logout does no harm.
void Model::Logout(const std::string& secret) {
  const auto it = sessions_.find(secret);
  if (it == sessions_.end()) return;
  const std::string client = it->second->client;
  for (auto sub = subscriptions_.begin(); sub != subscriptions_.end();) {
    // Erasing invalidates the iterator, so the loop continues from the one that EraseSubscription
    // returns.
    sub = sub->second.sessionSecret == secret ? EraseSubscription(sub) : std::next(sub);
  }
  auto& list = clients_[client];
  list.erase(std::remove(list.begin(), list.end(), secret), list.end());
  // A client without sessions is dropped, which keeps it out of numClients and clientList.
  if (list.empty()) clients_.erase(client);
  // This comes last, and by iterator, because the caller's secret may be a reference into this
  // very session.
  sessions_.erase(it);
}

Session* Model::FindSession(const std::string& secret) {
  const auto it = sessions_.find(secret);
  return it == sessions_.end() ? nullptr : it->second.get();
}

const Session* Model::FindSession(const std::string& secret) const {
  const auto it = sessions_.find(secret);
  return it == sessions_.end() ? nullptr : it->second.get();
}

Topic& Model::StoreTopic(const std::string& oid, std::string key, std::string content,
                         std::string contentMime, std::string publisher) {
  Topic& topic = topics_[oid];
  topic.oid = oid;
  Message message;
  message.key = std::move(key);
  message.content = std::move(content);
  message.contentMime = std::move(contentMime);
  message.publisher = std::move(publisher);
  message.rcvNanos = NewRcvNanos();
  topic.history.Add(std::move(message), historyMax_);
  ++topic.numPublish;
  return topic;
}

const Topic& Model::Publish(const Session& publisher, std::string key, std::string content, const std::string& oid,
                            PublishFacts facts, std::vector<Delivery>& deliveries,
                            const std::vector<std::string>& destinations) {
  Topic& topic = StoreTopic(oid, std::move(key), std::move(content), std::move(facts.contentMime), publisher.Name());
  Message& message = topic.history.Newest();
  message.priority = std::move(facts.priority);
  message.clientProperties = std::move(facts.clientProperties);
  message.persistent = facts.persistent;
  if (!destinations.empty()) {
    // Point to point: "client" reaches every session of the client, "client/id" one.
    for (const auto& dest : destinations) {
      const auto slash = dest.find('/');
      const auto it = clients_.find(dest.substr(0, slash));
      if (it == clients_.end()) continue;
      for (const auto& secret : it->second) {
        if (slash == std::string::npos || sessions_.at(secret)->publicId == dest.substr(slash + 1)) {
          deliveries.push_back({secret, std::string(kPtpSubscriptionId)});
        }
      }
    }
    return topic;
  }
  deliveries = Subscribers(oid);
  return topic;
}

std::vector<Model::Delivery> Model::Subscribers(const std::string& oid) const {
  std::vector<Delivery> out;
  for (const auto& [id, sub] : subscriptions_) {
    const bool match = sub.key.xpath ? XPathMatches(sub.key.query, oid) : sub.key.oid == oid;
    if (match) out.push_back({sub.sessionSecret, id});
  }
  return out;
}

// Without a wanted id, one is made from the receive time sequence. An id that this session already
// holds is replaced, one held by another session is refused with an empty result.
std::string Model::Subscribe(const Session& session, const KeyQuery& key, std::string wantedId) {
  std::string id = wantedId.empty() ? "__subId:" + NewRcvNanos() : std::move(wantedId);
  const auto existing = subscriptions_.find(id);
  if (existing != subscriptions_.end() && existing->second.sessionSecret != session.secretId) return {};
  // The old entry has to go first: emplace would keep it, and its old key is needed to find its
  // index entry.
  if (existing != subscriptions_.end()) EraseSubscription(existing);
  const auto added = subscriptions_.emplace(id, Subscription{id, session.secretId, session.Name(), key}).first;
  Index(added->second);
  return id;
}

// Files the subscription under its oid or its query. Unindex must undo exactly this, or
// NumSubscribers and SubscriptionIds would report subscriptions that are gone.
void Model::Index(const Subscription& sub) {
  if (sub.key.xpath) {
    xpathSubscriptions_[sub.id] = sub.key.query;
  } else {
    oidSubscriptions_[sub.key.oid].insert(sub.id);
  }
}

void Model::Unindex(const Subscription& sub) {
  if (sub.key.xpath) {
    xpathSubscriptions_.erase(sub.id);
    return;
  }
  const auto it = oidSubscriptions_.find(sub.key.oid);
  if (it == oidSubscriptions_.end()) return;
  it->second.erase(sub.id);
  // Dropping empty sets keeps the index from growing with oids that nobody subscribes to now.
  if (it->second.empty()) oidSubscriptions_.erase(it);
}

// The way to remove a subscription: the index is cleaned first, while the entry with its key still
// exists. Returns the following iterator for use in loops.
std::map<std::string, Subscription>::iterator Model::EraseSubscription(
    std::map<std::string, Subscription>::iterator it) {
  Unindex(it->second);
  return subscriptions_.erase(it);
}

// Removes subscriptions of this session alone. One oid can remove several, when the session
// subscribed to it more than once; an XPath key must equal the subscribed query text. No match
// gives an empty list.
std::vector<std::string> Model::UnSubscribe(const Session& session, const KeyQuery& key) {
  std::vector<std::string> removed;
  for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
    const Subscription& sub = it->second;
    // The key names a subscription id, or the topic (or query) that was subscribed.
    const bool hit = sub.sessionSecret == session.secretId &&
                     (key.xpath ? (sub.key.xpath && sub.key.query == key.query)
                                : (sub.id == key.oid || (!sub.key.xpath && sub.key.oid == key.oid)));
    if (hit) {
      // The id is copied out first, as sub refers into the entry that the next step destroys.
      removed.push_back(sub.id);
      it = EraseSubscription(it);
    } else {
      ++it;
    }
  }
  return removed;
}

// An exact oid is a single lookup; an XPath query tests every topic and returns the hits in oid
// order. The pointers lead into topics_ and hold until the topic is erased.
std::vector<const Topic*> Model::Match(const KeyQuery& key) const {
  std::vector<const Topic*> out;
  if (!key.xpath) {
    const auto it = topics_.find(key.oid);
    if (it != topics_.end()) out.push_back(&it->second);
    return out;
  }
  for (const auto& [oid, topic] : topics_) {
    if (XPathMatches(key.query, oid)) out.push_back(&topic);
  }
  return out;
}

// The oids are copied before anything is erased, since erasing destroys the topics the matches
// point to. Subscriptions stay, so a later publish under the same oid reaches them again.
std::vector<std::string> Model::Erase(const KeyQuery& key) {
  std::vector<std::string> erased;
  for (const Topic* topic : Match(key)) erased.push_back(topic->oid);
  for (const auto& oid : erased) topics_.erase(oid);
  return erased;
}

// Counts subscriptions, not sessions: a session that subscribed to the oid twice counts as two.
std::size_t Model::NumSubscribers(const Topic& topic) const {
  const auto exact = oidSubscriptions_.find(topic.oid);
  std::size_t subscribers = exact == oidSubscriptions_.end() ? 0 : exact->second.size();
  for (const auto& [id, query] : xpathSubscriptions_) {
    if (XPathMatches(query, topic.oid)) ++subscribers;
  }
  return subscribers;
}

std::vector<std::string> Model::SubscriptionIds(const Topic& topic) const {
  std::vector<std::string> ids;
  const auto exact = oidSubscriptions_.find(topic.oid);
  if (exact != oidSubscriptions_.end()) ids.assign(exact->second.begin(), exact->second.end());
  for (const auto& [id, query] : xpathSubscriptions_) {
    if (XPathMatches(query, topic.oid)) ids.push_back(id);
  }
  // The exact ids and the XPath ids are each in order already, but joined they are not.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// known tells an unknown name apart from a property whose value is empty.
std::string Model::NodeValue(std::string_view name, bool& known) const {
  known = true;
  if (name == "nodeList" || name == "nodeId") return nodeId_;
  if (name == "startupDate") return startupDate_;
  if (name == "uptime") {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count());
  }
  if (name == "runlevel") return "9";
  if (name == "serverTimestamp") return LocalTimestamp(std::chrono::system_clock::now());
  // The machine's memory stands for the server's heap: free <= total <= max, used = total - free.
  if (name == "freeMem" || name == "usedMem" || name == "totalMem" || name == "maxMem") {
    const long size = ::sysconf(_SC_PAGESIZE);
    const long total = ::sysconf(_SC_PHYS_PAGES);
    const long avail = ::sysconf(_SC_AVPHYS_PAGES);
    // sysconf gives -1 when it has no answer, which becomes 0 here. The cast comes before the
    // product so that it can't overflow a 32-bit long.
    const long long totalBytes = total > 0 && size > 0 ? static_cast<long long>(total) * size : 0LL;
    // Capped at the total so that used memory can't turn negative. With 1000 pages of 4096 bytes
    // and 400 available, total is 4096000, free 1638400 and used 2457600.
    const long long freeBytes =
        std::min(totalBytes, avail > 0 && size > 0 ? static_cast<long long>(avail) * size : 0LL);
    if (name == "freeMem") return std::to_string(freeBytes);
    if (name == "usedMem") return std::to_string(totalBytes - freeBytes);
    return std::to_string(totalBytes);
  }
  if (name == "instanceId") return instanceId_;
  if (name == "version") return "2.2.0";
  if (name == "revisionNumber") return "19170";
  if (name == "hostname") return hostName_;
  if (name == "port") return std::to_string(port_);
  // Counts names, not sessions, and includes the server's own client.
  if (name == "numClients") return std::to_string(clients_.size());
  if (name == "maxClients") return "2147483647";
  if (name == "clientList") {
    std::vector<std::string> names;
    names.reserve(clients_.size());
    for (const auto& [client, secrets] : clients_) names.push_back(client);
    return JoinList(names);
  }
  if (name == "numTopics") return std::to_string(topics_.size());
  if (name == "topicList") {
    std::vector<std::string> oids;
    oids.reserve(topics_.size());
    for (const auto& [oid, topic] : topics_) oids.push_back(oid);
    return JoinList(oids);
  }
  if (name == "numSubscriptions") return std::to_string(subscriptions_.size());
  if (name == "subscriptionList") {
    std::vector<std::string> ids;
    ids.reserve(subscriptions_.size());
    for (const auto& [id, sub] : subscriptions_) ids.push_back(id);
    return JoinList(ids);
  }
  known = false;
  return {};
}

// Sends "?name" to NodeValue, and "topic/" and "client/" queries to their own methods. A result of
// nullopt means that error is set.
std::optional<std::string> Model::Admin(std::string_view query, std::optional<ServerError>& error) const {
  auto unknown = [&](const std::string& what) -> std::optional<std::string> {
    error = ServerError{"user.illegalArgument", what};
    return std::nullopt;
  };
  // The node may be named in front, as in the reply keys: "/node/node1/?uptime".
  const std::string nodePrefix = "/node/" + nodeId_ + "/";
  // substr clips at the end of the view, so a query shorter than the prefix just compares unequal.
  if (query.substr(0, nodePrefix.size()) == nodePrefix) query.remove_prefix(nodePrefix.size());
  if (!query.empty() && query.front() == '?') {
    bool known = false;
    std::string value = NodeValue(query.substr(1), known);
    if (!known) return unknown("Unknown administrative query '" + std::string(query) + "'");
    return value;
  }
  if (query.substr(0, 6) == "topic/") return TopicValue(query, error);
  if (query.substr(0, 7) == "client/") return ClientValue(query, error);
  return unknown("Unknown administrative query '" + std::string(query) + "'");
}

std::optional<std::string> Model::TopicValue(std::string_view query, std::optional<ServerError>& error) const {
  const std::string_view rest = query.substr(6);
  const auto q = rest.rfind("/?");
  if (q == std::string_view::npos) {
    error = ServerError{"user.illegalArgument", "Unknown topic query '" + std::string(query) + "'"};
    return std::nullopt;
  }
  const std::string oid(rest.substr(0, q));
  const std::string_view what = rest.substr(q + 2);
  const auto it = topics_.find(oid);
  if (it == topics_.end()) {
    error = ServerError{"user.illegalArgument", "Unknown topic '" + oid + "'"};
    return std::nullopt;
  }
  const Topic& topic = it->second;
  if (what == "toXml") return TopicXml(topic, nodeId_, historyMax_, SubscriptionIds(topic));
  if (what == "numSubscribers") return std::to_string(NumSubscribers(topic));
  if (what == "numOfHistoryEntries") return std::to_string(topic.history.Size());
  error = ServerError{"user.illegalArgument", "Unknown topic property '" + std::string(what) + "' of '" + oid + "'"};
  return std::nullopt;
}

// Public ids are unique within a client rather than across the server, so the search needs the
// client name too.
const Session* Model::FindPublic(const std::string& client, std::string_view publicId) const {
  const auto it = clients_.find(client);
  if (it == clients_.end()) return nullptr;
  for (const auto& secret : it->second) {
    const Session* session = sessions_.at(secret).get();
    if (session->publicId == publicId) return session;
  }
  return nullptr;
}

Session* Model::FindPublic(const std::string& client, std::string_view publicId) {
  return const_cast<Session*>(std::as_const(*this).FindPublic(client, publicId));
}

std::optional<std::string> Model::ClientValue(std::string_view query, std::optional<ServerError>& error) const {
  auto unknown = [&](const std::string& what) -> std::optional<std::string> {
    error = ServerError{"user.illegalArgument", what};
    return std::nullopt;
  };
  const std::string_view rest = query.substr(7);
  const auto q = rest.rfind("/?");
  if (q == std::string_view::npos) return unknown("Unknown client query '" + std::string(query) + "'");
  const std::string_view what = rest.substr(q + 2);
  const std::string_view path = rest.substr(0, q);
  const auto slash = path.find('/');
  const std::string client(path.substr(0, slash));
  const auto it = clients_.find(client);
  if (it == clients_.end()) return unknown("Unknown client '" + client + "'");
  if (slash == std::string_view::npos) {
    if (what == "sessionList") {
      std::vector<std::string> ids;
      for (const auto& secret : it->second) ids.push_back(sessions_.at(secret)->publicId);
      return JoinList(ids);
    }
    if (what == "numSessions") return std::to_string(it->second.size());
    return unknown("Unknown client query '" + std::string(query) + "'");
  }
  const std::string_view publicId = path.substr(slash + 1);
  const Session* session = FindPublic(client, publicId);
  if (session == nullptr) return unknown("Unknown session '" + client + "/" + std::string(publicId) + "'");
  const Counters& c = session->counters;
  if (what == "numPublish") return std::to_string(c.publish);
  if (what == "numGet") return std::to_string(c.get);
  if (what == "numSubscribe") return std::to_string(c.subscribe);
  if (what == "numUnSubscribe") return std::to_string(c.unSubscribe);
  if (what == "numErase") return std::to_string(c.erase);
  if (what == "numUpdate") return std::to_string(c.update);
  if (what == "loginDate") return session->loginTime;
  if (what == "uptime") {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - session->loginAt).count());
  }
  if (what == "connectionState") return session->away ? "POLLING" : "ALIVE";
  if (what == "cbQueueMaxMsgs") return std::to_string(session->cbQueueMaxMsgs);
  if (what == "cbQueueNumMsgs" || what == "pingRoundTripDelay") {
    const CallbackFacts facts = probe_ ? probe_(session->secretId) : CallbackFacts{};
    return std::to_string(what == "cbQueueNumMsgs" ? static_cast<long long>(facts.queued) : facts.pingRoundTripMs);
  }
  return unknown("Unknown session query '" + std::string(query) + "'");
}

// There are three outcomes: the answer text, nullopt with error set for an unknown session, and
// nullopt with error untouched for some other query. A caller has to look at error to tell the
// last two apart.
std::optional<std::string> Model::Kill(std::string_view query, std::string& killed,
                                       std::optional<ServerError>& error) {
  const std::string nodePrefix = "/node/" + nodeId_ + "/";
  if (query.substr(0, nodePrefix.size()) == nodePrefix) query.remove_prefix(nodePrefix.size());
  const std::string_view suffix = "/?killSession";
  // The length test comes before the subtraction, which would wrap around on a short query. It
  // also refuses "client/?killSession", where prefix and suffix share one slash.
  if (query.substr(0, 7) != "client/" || query.size() <= 7 + suffix.size() ||
      query.substr(query.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  const std::string_view path = query.substr(7, query.size() - 7 - suffix.size());
  const auto slash = path.find('/');
  const std::string client(path.substr(0, slash));
  // A client name without a session id is refused as unknown, so a query can't log out a whole
  // client at once.
  const Session* session = slash == std::string_view::npos ? nullptr : FindPublic(client, path.substr(slash + 1));
  if (session == nullptr) {
    error = ServerError{"user.illegalArgument", "Unknown session '" + std::string(path) + "'"};
    return std::nullopt;
  }
  // The secret and the answer are copied out first, because Logout destroys the session.
  killed = session->secretId;
  std::string answer = "/node/" + nodeId_ + "/client/" + session->Name() + " killed";
  Logout(killed);
  return answer;
}

std::vector<std::string> Model::SeedDemo() {
  struct SeedSession {
    const char* client;
    const char* publicId;  // nullptr: a server-assigned one
    Counters counters;
  };
  const SeedSession seeds[] = {
      {"joe", nullptr, {12, 240, 3, 1, 0, 57}},
      {"joe", nullptr, {0, 18, 1, 0, 0, 4}},
      {"jack", nullptr, {311, 9, 2, 0, 1, 0}},
      {"monitor", "1", {0, 1204, 1, 0, 0, 388}},
      {"orders-service", nullptr, {5120, 2, 1, 1, 14, 5120}},
  };
  std::vector<Session*> made;
  for (const auto& seed : seeds) {
    std::string id = seed.publicId ? seed.publicId : NegativeId(nextPublicId_++);
    Session& session = AddSession(seed.client, id, -1, startupDate_);
    session.counters = seed.counters;
    made.push_back(&session);
  }
  struct SeedTopic {
    const char* oid;
    const char* content;
    const char* mime;
    int publisher;
  };
  const SeedTopic topics[] = {
      {"orders.new", "<order id='4711' qty='3'/>", "text/xml", 4},
      {"orders.shipped", "4709,4710", "text/plain", 4},
      {"sensors/hall-3/temperature", "21.4", "text/plain", 2},
      {"chat.lobby", "hello from jack", "text/plain", 2},
      {"config.plant7", "{\"line\":7,\"shift\":\"B\"}", "application/json", 0},
  };
  for (const auto& t : topics) {
    StoreTopic(t.oid, KeyXml(t.oid, t.mime), t.content, t.mime, made[static_cast<std::size_t>(t.publisher)]->Name());
  }
  Subscribe(*made[0], KeyQuery{false, "chat.lobby", {}}, {});
  Subscribe(*made[1], KeyQuery{false, "config.plant7", {}}, {});
  Subscribe(*made[2], KeyQuery{false, "orders.new", {}}, {});
  Subscribe(*made[3], KeyQuery{true, {}, "//key[starts-with(@oid,'sensors/')]"}, {});
  Subscribe(*made[4], KeyQuery{false, "orders.new", {}}, {});
  std::vector<std::string> secrets;
  for (const Session* session : made) secrets.push_back(session->secretId);
  return secrets;
}

void Model::SeedLarge(int clients, int topics) {
  const int width = static_cast<int>(std::to_string(std::max(clients, topics)).size());
  auto numbered = [width](const char* stem, int i) {
    std::string n = std::to_string(i);
    return stem + std::string(static_cast<std::size_t>(width) - n.size(), '0') + n;
  };
  std::vector<std::string> oids;
  sessions_.reserve(sessions_.size() + static_cast<std::size_t>(clients));
  for (int i = 1; i <= topics; ++i) {
    const std::string oid = numbered("topic", i);
    StoreTopic(oid, KeyXml(oid, "text/plain"), "value " + std::to_string(i), "text/plain", "");
    oids.push_back(oid);
  }
  for (int i = 1; i <= clients; ++i) {
    Session& session = AddSession(numbered("client", i), NegativeId(nextPublicId_++), -1, startupDate_);
    session.counters.get = static_cast<std::uint64_t>(i % 97);
    if (!oids.empty()) {
      const std::string& oid = oids[static_cast<std::size_t>(i - 1) % oids.size()];
      topics_[oid].history.Newest().publisher = session.Name();
      Subscribe(session, KeyQuery{false, oid, {}}, {});
    }
  }
}

}  // namespace ondrelxb::xbsim
