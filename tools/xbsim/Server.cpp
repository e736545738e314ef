#include "Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Frame.h"
#include "Model.h"
#include "Xml.h"

namespace ondrelxb::xbsim {

namespace {

const char* const kOkQos = "<qos><state id='OK'/></qos>";

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

int Listen(const std::string& host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + why);
  }
  return fd;
}

std::uint16_t BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// The first IPv4 address the machine's own name resolves to: the address the
// browser's register dialog proposes.
std::string OwnAddress() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(HostName().c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  ::freeaddrinfo(found);
  return text;
}

std::optional<std::string> ChildText(const pugi::xml_node& root, const char* name) {
  const pugi::xml_node child = root.child(name);
  if (!child) return std::nullopt;
  return std::string(child.text().as_string());
}

struct Outgoing {
  Clock::time_point due;
  std::string bytes;
  bool closeAfter = false;
};

struct Conn {
  int id = 0;
  int fd = -1;
  std::string in;
  std::size_t inOff = 0;
  std::string out;
  std::size_t outOff = 0;
  std::deque<Outgoing> delayed;
  std::vector<std::string> secrets;  // sessions logged in on this connection
  std::uint64_t requests = 0;
  bool closeWhenFlushed = false;
  std::optional<Clock::time_point> closeAt;
  bool dead = false;
};

}  // namespace

struct Server::Impl {
  explicit Impl(Options options) : o(std::move(options)), model(o.nodeId, HostName()) {}

  Options o;
  Model model;
  std::vector<int> listeners;
  int wakeRead = -1;
  std::atomic<bool> stop{false};
  std::map<int, Conn> conns;
  int nextConnId = 1;
  Clock::time_point acceptPausedUntil{};

  void Log(const std::string& line) const {
    if (!o.quiet) std::fprintf(stderr, "xbsim: %s\n", line.c_str());
  }
  void Verbose(const std::string& line) const {
    if (o.verbose) Log(line);
  }

  // ---- output -------------------------------------------------------------

  void Flush(Conn& c) {
    while (c.outOff < c.out.size()) {
      const ssize_t n = ::send(c.fd, c.out.data() + c.outOff, c.out.size() - c.outOff,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EINTR) continue;
        c.dead = true;
        return;
      }
      c.outOff += static_cast<std::size_t>(n);
    }
    c.out.clear();
    c.outOff = 0;
    if (c.closeWhenFlushed && c.delayed.empty()) c.dead = true;
  }

  void Write(Conn& c, const std::string& bytes) {
    if (c.dead) return;
    c.out += bytes;
    Flush(c);
  }

  void Queue(Conn& c, std::string bytes, bool closeAfter) {
    if (o.delayMs > 0 || !c.delayed.empty()) {
      c.delayed.push_back({Clock::now() + std::chrono::milliseconds(o.delayMs), std::move(bytes), closeAfter});
      return;
    }
    if (closeAfter) c.closeWhenFlushed = true;
    Write(c, bytes);
  }

  void SendReplyBytes(Conn& c, const Frame& request, std::string bytes) {
    const bool faultable = request.method != "connect" || o.faultLogin;
    bool closeAfter = false;
    if (faultable) {
      if (o.dropReplies) return;
      if (o.garbage) {
        bytes = std::string("garbage!!!\x01\x02\xfe\xff no frame here\r\n", 30);
      } else if (o.hugeLength) {
        bytes = "9999999999" + bytes.substr(kLengthFieldSize);
      } else if (o.closeMidFrame) {
        bytes.resize(bytes.size() / 2);
        closeAfter = true;
      }
    }
    Queue(c, std::move(bytes), closeAfter);
  }

  void Reply(Conn& c, const Frame& request, std::vector<MsgUnit> units) {
    Frame reply;
    reply.type = 'R';
    reply.requestId = request.requestId;
    reply.method = request.method;
    reply.units = std::move(units);
    SendReplyBytes(c, request, EncodeFrame(reply, o.padBlanks));
  }

  void ReplyError(Conn& c, const Frame& request, const ServerError& error) {
    Verbose("conn " + std::to_string(c.id) + ": " + request.method + " -> " + error.code + ": " + error.message);
    std::string dump;
    for (const std::string& field :
         {error.code, model.NodeId(), std::string("xbsim"), std::string("en"), error.message,
          std::string("2.2.0"), LocalTimestamp(std::chrono::system_clock::now()), std::string(),
          std::string(), std::string()}) {
      if (!dump.empty()) dump.push_back('\0');
      dump += field;
    }
    Frame reply;
    reply.type = 'E';
    reply.requestId = request.requestId;
    reply.method = request.method;
    reply.units.push_back({error.code, error.message, dump});
    SendReplyBytes(c, request, EncodeFrame(reply, o.padBlanks));
  }

  // ---- callbacks to the client ---------------------------------------------

  void EnqueueUpdate(const std::string& secret, MsgUnit unit) {
    Session* s = model.FindSession(secret);
    if (s == nullptr) return;
    if (s->connId < 0) {
      ++s->counters.update;  // a seeded session takes it at once
      return;
    }
    if (!s->hasCallback) return;
    // A burst may fill the queue beyond its limit; anything else overflows it.
    if (s->updates.size() >= s->maxQueued + static_cast<std::size_t>(o.burst)) {
      if (s->overflowed++ == 0) Log("callback queue of " + s->Name() + " is full; dropping updates");
      return;
    }
    s->updates.push_back({std::move(unit)});
  }

  void SendInvoke(Conn& c, const std::string& id, const char* method, const std::string& sessionId,
                  MsgUnit unit) {
    Frame f;
    f.type = 'I';
    f.requestId = id;
    f.method = method;
    f.sessionId = sessionId;
    f.units.push_back(std::move(unit));
    Write(c, EncodeFrame(f, o.padBlanks));
  }

  void ServeCallbacks(Conn& c, Clock::time_point now) {
    for (const auto& secret : c.secrets) {
      Session* s = model.FindSession(secret);
      if (s == nullptr || !s->hasCallback) continue;
      if (s->pingIntervalMs > 0) {
        if (!s->pingInFlight.empty()) {
          if (now - s->pingSentAt > std::chrono::milliseconds(o.pingTimeoutMs)) {
            Log("dropping session " + s->Name() + ": its ping stayed unanswered for " +
                std::to_string(o.pingTimeoutMs) + " ms");
            c.dead = true;
            return;
          }
        } else if (now - s->lastPing >= std::chrono::milliseconds(std::max(s->pingIntervalMs, o.minPingIntervalMs))) {
          s->pingInFlight = "client/" + s->client + ":ping:" + model.NewRcvNanos();
          s->pingSentAt = now;
          s->lastPing = now;
          SendInvoke(c, s->pingInFlight, "ping", "", MsgUnit{});
        }
      }
      if (!s->updateInFlight.empty() &&
          now - s->updateSentAt > std::chrono::milliseconds(o.updateTimeoutMs)) {
        Log("update to " + s->Name() + " was not confirmed within " + std::to_string(o.updateTimeoutMs) +
            " ms; sending the next one");
        s->updateInFlight.clear();
      }
      if (s->updateInFlight.empty() && !s->updates.empty()) {
        s->updateInFlight = "client/" + s->Name() + ":update:" + model.NewRcvNanos();
        s->updateSentAt = now;
        MsgUnit unit = std::move(s->updates.front().unit);
        s->updates.pop_front();
        SendInvoke(c, s->updateInFlight, "update", s->callbackSessionId, std::move(unit));
      }
    }
  }

  void HandleConfirmation(Conn& c, const Frame& f) {
    for (const auto& secret : c.secrets) {
      Session* s = model.FindSession(secret);
      if (s == nullptr) continue;
      if (f.method == "ping" && !s->pingInFlight.empty() && s->pingInFlight == f.requestId) {
        s->pingInFlight.clear();
        return;
      }
      if (f.method == "update" && !s->updateInFlight.empty() && s->updateInFlight == f.requestId) {
        s->updateInFlight.clear();
        if (f.type == 'R') ++s->counters.update;
        return;
      }
    }
    Verbose("conn " + std::to_string(c.id) + ": a " + f.method + " answer matches nothing sent");
  }

  // ---- requests ---------------------------------------------------------------

  void HandleConnect(Conn& c, const Frame& f) {
    const ServerError refused{"user.security.authentication.accessDenied", "Access denied"};
    if (f.units.empty()) return ReplyError(c, f, {"user.illegalArgument", "The connect request carries no QoS"});
    pugi::xml_document doc;
    const std::string& qos = f.units[0].qos;
    if (!doc.load_buffer(qos.data(), qos.size())) {
      return ReplyError(c, f, {"user.illegalArgument", "The connect QoS is not well-formed XML"});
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
    const bool accepted = o.acceptAny || (security && o.password && login.user == o.user &&
                                          login.password == *o.password);
    if (!accepted) {
      Log("refused a login for user '" + login.user + "'");
      return ReplyError(c, f, {refused.code, "Access denied for user '" + login.user + "'"});
    }
    const pugi::xml_node session = root.child("session");
    login.sessionName = session.attribute("name").as_string();
    login.maxSessions = session.attribute("maxSessions").as_int(10);
    for (const pugi::xml_node queue : root.children("queue")) {
      if (std::string_view(queue.attribute("relating").as_string()) != "callback") continue;
      login.callbackMaxEntries = static_cast<std::size_t>(std::max(1, queue.attribute("maxEntries").as_int(1000)));
      if (const pugi::xml_node cb = queue.child("callback")) {
        login.hasCallback = true;
        login.callbackSessionId = cb.attribute("sessionId").as_string();
        login.pingIntervalMs = cb.attribute("pingInterval").as_int(10000);
      }
    }
    std::optional<ServerError> error;
    Session* s = model.Login(login, c.id, error);
    if (s == nullptr) return ReplyError(c, f, *error);
    c.secrets.push_back(s->secretId);
    Log("login of " + s->Name() + " on connection " + std::to_string(c.id));
    std::ostringstream echo;
    security.print(echo, "", pugi::format_raw | pugi::format_attribute_single_quote);
    std::string reply = "<qos>" + echo.str() + "<session name='/node/" + model.NodeId() + "/client/" +
                        XmlEscape(s->Name()) + "' sessionId='" + s->secretId + "' timeout='" +
                        std::to_string(session.attribute("timeout").as_llong(86400000)) +
                        "' maxSessions='" + std::to_string(login.maxSessions) +
                        "'/><reconnected>false</reconnected></qos>";
    Reply(c, f, {{reply, "", ""}});
  }

  std::optional<KeyQuery> RequestKey(Conn& c, const Frame& f) {
    std::optional<KeyQuery> key;
    if (!f.units.empty()) key = ParseKey(f.units[0].key);
    if (!key) ReplyError(c, f, {"user.illegalArgument", "The " + f.method + " key is not a well-formed key"});
    return key;
  }

  void HandleGet(Conn& c, const Frame& f) {
    const auto key = RequestKey(c, f);
    if (!key) return;
    if (!key->xpath && key->oid.rfind("__cmd:", 0) == 0) {
      std::string_view query = std::string_view(key->oid).substr(6);
      std::optional<ServerError> error;
      const auto value = model.Admin(query, error);
      if (!value) return ReplyError(c, f, *error);
      const std::string prefix = "/node/" + model.NodeId() + "/";
      if (query.substr(0, prefix.size()) == prefix) query.remove_prefix(prefix.size());
      const std::string replyKey = "<key oid='" + XmlEscape("__cmd:" + prefix + std::string(query)) + "'/>";
      return Reply(c, f, {{kOkQos, replyKey, *value}});
    }
    std::vector<MsgUnit> units;
    for (const Topic* topic : model.Match(*key)) {
      units.push_back({Model::UpdateQos(*topic, ""), topic->key, topic->content});
    }
    Reply(c, f, std::move(units));
  }

  void HandlePublish(Conn& c, const Frame& f, Session& s) {
    struct Parsed {
      std::string oid, mime, priority, key;
      std::vector<std::string> destinations;
    };
    std::vector<Parsed> parsed;
    for (const MsgUnit& unit : f.units) {
      pugi::xml_document keyDoc, qosDoc;
      const bool keyOk = keyDoc.load_buffer(unit.key.data(), unit.key.size()) &&
                         std::string_view(keyDoc.document_element().name()) == "key";
      if (!keyOk) return ReplyError(c, f, {"user.illegalArgument", "The publish key is not a well-formed key"});
      if (!unit.qos.empty() && !qosDoc.load_buffer(unit.qos.data(), unit.qos.size())) {
        return ReplyError(c, f, {"user.illegalArgument", "The publish QoS is not well-formed XML"});
      }
      pugi::xml_node key = keyDoc.document_element();
      Parsed p;
      p.oid = key.attribute("oid").as_string();
      if (p.oid.rfind("__cmd:", 0) == 0) {
        return ReplyError(c, f, {"user.illegalArgument", "Administrative oids cannot be published to"});
      }
      p.key = unit.key;
      if (p.oid.empty()) {
        p.oid = "__oid:" + model.NewRcvNanos();
        key.attribute("oid") ? key.attribute("oid").set_value(p.oid.c_str())
                             : key.append_attribute("oid").set_value(p.oid.c_str());
        std::ostringstream text;
        keyDoc.document_element().print(text, "", pugi::format_raw | pugi::format_attribute_single_quote);
        p.key = text.str();
      }
      p.mime = key.attribute("contentMime").as_string("text/plain");
      const pugi::xml_node qos = qosDoc.document_element();
      p.priority = ChildText(qos, "priority").value_or("");
      for (const pugi::xml_node dest : qos.children("destination")) p.destinations.push_back(dest.text().as_string());
      parsed.push_back(std::move(p));
    }
    std::vector<MsgUnit> replies;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      std::vector<Model::Delivery> deliveries;
      const MsgUnit unit{f.units[i].qos, parsed[i].key, f.units[i].content};
      const Topic& topic = model.Publish(s, unit, parsed[i].oid, parsed[i].mime, parsed[i].priority,
                                         deliveries, parsed[i].destinations);
      replies.push_back({"<qos><state id='OK'/><key oid='" + XmlEscape(topic.oid) + "'/><rcvTimestamp nanos='" +
                             topic.rcvNanos + "'/><isPublish/></qos>",
                         "", ""});
      for (const auto& d : deliveries) {
        EnqueueUpdate(d.sessionSecret, {Model::UpdateQos(topic, d.subscriptionId), topic.key, topic.content});
      }
    }
    if (f.method == "publish") Reply(c, f, std::move(replies));
  }

  void HandleSubscribe(Conn& c, const Frame& f, Session& s) {
    const auto key = RequestKey(c, f);
    if (!key) return;
    pugi::xml_document qosDoc;
    const std::string& qosText = f.units[0].qos;
    if (!qosText.empty() && !qosDoc.load_buffer(qosText.data(), qosText.size())) {
      return ReplyError(c, f, {"user.illegalArgument", "The subscribe QoS is not well-formed XML"});
    }
    const pugi::xml_node qos = qosDoc.document_element();
    std::string wanted = qos.child("subscribe").attribute("id").as_string();
    if (wanted.empty()) wanted = ChildText(qos, "id").value_or("");
    const bool initialUpdate = ChildText(qos, "initialUpdate").value_or("true") != "false";
    const std::string id = model.Subscribe(s, *key, wanted);
    if (id.empty()) {
      return ReplyError(c, f, {"user.illegalArgument", "The subscription id '" + wanted + "' is in use"});
    }
    Reply(c, f, {{"<qos><state id='OK'/><subscribe id='" + XmlEscape(id) + "'/></qos>", "", ""}});
    const auto topics = model.Match(*key);
    if (initialUpdate) {
      for (const Topic* topic : topics) {
        EnqueueUpdate(s.secretId, {Model::UpdateQos(*topic, id), topic->key, topic->content});
      }
    }
    for (int i = 1; i <= o.burst; ++i) {
      Topic burst;
      burst.oid = topics.empty() ? (key->xpath ? "burst" : key->oid) : topics.front()->oid;
      burst.key = "<key oid='" + XmlEscape(burst.oid) + "'/>";
      burst.publisher = "xbsim";
      burst.rcvNanos = model.NewRcvNanos();
      EnqueueUpdate(s.secretId, {Model::UpdateQos(burst, id), burst.key,
                                 "burst " + std::to_string(i) + " of " + std::to_string(o.burst)});
    }
  }

  void HandleRequest(Conn& c, const Frame& f) {
    ++c.requests;
    Verbose("conn " + std::to_string(c.id) + ": " + f.method +
            (f.units.empty() ? std::string() : " " + f.units[0].key.substr(0, 200)));
    if (o.errorReplies && (f.method != "connect" || o.faultLogin)) {
      return ReplyError(c, f, {"internal.unknown", "Error reply injected by xbsim --error-replies"});
    }
    if (f.method == "connect") return HandleConnect(c, f);
    if (f.method == "ping") return Reply(c, f, {{kOkQos, "", ""}});
    Session* s = model.FindSession(f.sessionId);
    if (s == nullptr) {
      return ReplyError(c, f, {"user.security.authentication.accessDenied",
                               "The session id of this " + f.method + " request is unknown"});
    }
    if (f.method == "get") {
      ++s->counters.get;
      return HandleGet(c, f);
    }
    if (f.method == "publish" || f.method == "publishOneway") {
      ++s->counters.publish;
      return HandlePublish(c, f, *s);
    }
    if (f.method == "subscribe") {
      ++s->counters.subscribe;
      return HandleSubscribe(c, f, *s);
    }
    if (f.method == "unSubscribe") {
      ++s->counters.unSubscribe;
      const auto key = RequestKey(c, f);
      if (!key) return;
      std::vector<MsgUnit> units;
      for (const auto& id : model.UnSubscribe(*s, *key)) {
        units.push_back({"<qos><state id='OK'/><subscribe id='" + XmlEscape(id) + "'/></qos>", "", ""});
      }
      return Reply(c, f, std::move(units));
    }
    if (f.method == "erase") {
      ++s->counters.erase;
      const auto key = RequestKey(c, f);
      if (!key) return;
      std::vector<MsgUnit> units;
      for (const auto& oid : model.Erase(*key)) {
        units.push_back({"<qos><state id='OK'/><key oid='" + XmlEscape(oid) + "'/></qos>", "", ""});
      }
      return Reply(c, f, std::move(units));
    }
    if (f.method == "disconnect") {
      Log("logout of " + s->Name());
      const std::string secret = s->secretId;
      model.Logout(secret);
      c.secrets.erase(std::remove(c.secrets.begin(), c.secrets.end(), secret), c.secrets.end());
      Reply(c, f, {{kOkQos, "", ""}});
      c.closeAt = Clock::now() + std::chrono::milliseconds(o.disconnectCloseMs);
      return;
    }
    ReplyError(c, f, {"user.illegalArgument", "Unknown method '" + f.method + "'"});
  }

  void HandleBody(Conn& c, std::string_view body) {
    Frame f;
    try {
      f = DecodeBody(body);
    } catch (const FrameError& e) {
      // Answer with what can be read of the header, so that a waiting client learns why.
      Frame partial;
      std::string_view rest = body.size() > kFlagsSize ? body.substr(kFlagsSize) : std::string_view();
      partial.requestId = rest.substr(0, rest.find('\0'));
      rest.remove_prefix(std::min(rest.size(), partial.requestId.size() + 1));
      partial.method = rest.substr(0, rest.find('\0'));
      ++c.requests;
      return ReplyError(c, partial, {"user.illegalArgument", std::string("Malformed frame: ") + e.what()});
    }
    if (f.type == 'R' || f.type == 'E') return HandleConfirmation(c, f);
    if (f.type != 'I') {
      ++c.requests;
      return ReplyError(c, f, {"user.illegalArgument", "Unknown message type"});
    }
    HandleRequest(c, f);
    if (o.closeAfter > 0 && c.requests >= static_cast<std::uint64_t>(o.closeAfter)) {
      if (c.delayed.empty() && c.out.empty()) {
        c.dead = true;
      } else {
        c.closeWhenFlushed = true;
      }
    }
  }

  // ---- input ----------------------------------------------------------------

  void ReadFrom(Conn& c) {
    char buf[65536];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
      c.dead = true;
      return;
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.dead = true;
      return;
    }
    c.in.append(buf, static_cast<std::size_t>(n));
    Consume(c);
  }

  // Handles every whole frame of the received bytes.
  void Consume(Conn& c) {
    while (!c.dead && !c.closeWhenFlushed && c.in.size() - c.inOff >= kLengthFieldSize) {
      const std::string_view pending = std::string_view(c.in).substr(c.inOff);
      const auto length = ParseLengthField(pending.substr(0, kLengthFieldSize));
      if (!length || *length < kMinFrameSize || *length > o.maxFrameBytes) {
        Log("closing connection " + std::to_string(c.id) + ": unacceptable length field");
        c.dead = true;
        return;
      }
      if (pending.size() < *length) break;
      HandleBody(c, pending.substr(kLengthFieldSize, *length - kLengthFieldSize));
      c.inOff += *length;
    }
    if (c.inOff == c.in.size()) {
      c.in.clear();
      c.inOff = 0;
    } else if (c.inOff > 65536) {
      c.in.erase(0, c.inOff);
      c.inOff = 0;
    }
  }

  void Accept(int listener) {
    while (true) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          Log("out of file descriptors; pausing accepts");
          acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
        }
        return;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Conn& c = conns[nextConnId];
      c.id = nextConnId++;
      c.fd = fd;
      Verbose("connection " + std::to_string(c.id) + " opened");
    }
  }

  void Close(Conn& c) {
    for (const auto& secret : c.secrets) {
      if (Session* s = model.FindSession(secret)) Log("session " + s->Name() + " ends with its connection");
      model.Logout(secret);
    }
    c.secrets.clear();
    ::shutdown(c.fd, SHUT_WR);
    char sink[4096];
    while (::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::close(c.fd);
    Verbose("connection " + std::to_string(c.id) + " closed");
  }

  void Timers(Clock::time_point now) {
    for (auto& [id, c] : conns) {
      while (!c.dead && !c.delayed.empty() && c.delayed.front().due <= now) {
        Outgoing out = std::move(c.delayed.front());
        c.delayed.pop_front();
        if (out.closeAfter) c.closeWhenFlushed = true;
        Write(c, out.bytes);
      }
      if (c.closeAt && *c.closeAt <= now && c.delayed.empty() && c.outOff >= c.out.size()) c.dead = true;
      if (!c.dead) ServeCallbacks(c, now);
    }
  }

  int PollTimeoutMs(Clock::time_point now) const {
    Clock::time_point next = now + std::chrono::seconds(1);
    auto consider = [&](Clock::time_point t) { next = std::min(next, t); };
    for (const auto& [id, c] : conns) {
      if (!c.delayed.empty()) consider(c.delayed.front().due);
      if (c.closeAt) consider(*c.closeAt);
      for (const auto& secret : c.secrets) {
        const Session* it = model.FindSession(secret);
        if (it == nullptr || !it->hasCallback) continue;
        if (it->pingIntervalMs > 0) {
          consider(it->pingInFlight.empty()
                       ? it->lastPing + std::chrono::milliseconds(std::max(it->pingIntervalMs, o.minPingIntervalMs))
                       : it->pingSentAt + std::chrono::milliseconds(o.pingTimeoutMs + 1));
        }
        if (!it->updateInFlight.empty()) {
          consider(it->updateSentAt + std::chrono::milliseconds(o.updateTimeoutMs + 1));
        } else if (!it->updates.empty()) {
          consider(now);
        }
      }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(ms + (next > now ? 1 : 0), 0, 1000));
  }

  void Run() {
    std::vector<pollfd> fds;
    std::vector<int> ids;
    while (!stop.load()) {
      auto now = Clock::now();
      fds.clear();
      ids.clear();
      fds.push_back({wakeRead, POLLIN, 0});
      const bool accepting = now >= acceptPausedUntil;
      for (const int l : listeners) fds.push_back({l, static_cast<short>(accepting ? POLLIN : 0), 0});
      for (const auto& [id, c] : conns) {
        short events = 0;
        if (c.out.size() - c.outOff < o.maxOutputBytes && !c.closeWhenFlushed) events |= POLLIN;
        if (c.outOff < c.out.size()) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
        ids.push_back(id);
      }
      const int ready = ::poll(fds.data(), fds.size(), PollTimeoutMs(now));
      if (ready < 0 && errno != EINTR) {
        Log(std::string("poll failed: ") + std::strerror(errno));
        break;
      }
      if (fds[0].revents != 0) {
        char sink[64];
        while (::read(wakeRead, sink, sizeof sink) > 0) {
        }
      }
      for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (fds[1 + i].revents & POLLIN) Accept(listeners[i]);
      }
      const std::size_t base = 1 + listeners.size();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        Conn& c = conns.at(ids[i]);
        const short rev = fds[base + i].revents;
        if (!c.dead && (rev & POLLOUT)) Flush(c);
        if (!c.dead && (rev & (POLLIN | POLLHUP | POLLERR))) {
          if (c.closeWhenFlushed) {
            if (rev & (POLLHUP | POLLERR)) c.dead = true;
          } else {
            ReadFrom(c);
          }
        }
      }
      Timers(Clock::now());
      for (auto it = conns.begin(); it != conns.end();) {
        if (it->second.dead) {
          Close(it->second);
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& [id, c] : conns) Close(c);
    conns.clear();
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  impl_->wakeRead = fds[0];
  wakeWrite_ = fds[1];
}

Server::~Server() {
  for (const int l : impl_->listeners) ::close(l);
  for (auto& [id, c] : impl_->conns) ::close(c.fd);
  ::close(impl_->wakeRead);
  ::close(wakeWrite_);
}

std::uint16_t Server::Start() {
  Impl& s = *impl_;
  const int first = Listen(s.o.host, s.o.port);
  s.listeners.push_back(first);
  const std::uint16_t port = BoundPort(first);
  if (!s.o.hostGiven) {
    const std::string own = OwnAddress();
    in_addr addr{};
    if (!own.empty() && own != s.o.host && ::inet_pton(AF_INET, own.c_str(), &addr) == 1 &&
        (ntohl(addr.s_addr) >> 24) == 127) {
      try {
        s.listeners.push_back(Listen(own, port));
      } catch (const std::exception& e) {
        s.Verbose(e.what());
      }
    }
  }
  s.model.SetPort(port);
  if (s.o.demo) s.model.SeedDemo();
  if (s.o.seedClients > 0 || s.o.seedTopics > 0) s.model.SeedLarge(s.o.seedClients, s.o.seedTopics);
  return port;
}

void Server::Run() { impl_->Run(); }

std::vector<std::string> Server::ListenAddresses() const {
  std::vector<std::string> out;
  for (const int l : impl_->listeners) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    out.push_back(std::string(text) + ":" + std::to_string(ntohs(addr.sin_port)));
  }
  return out;
}

std::string Server::Feed(std::string_view bytes) {
  Impl& s = *impl_;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  const int id = s.nextConnId++;
  Conn& c = s.conns[id];
  c.id = id;
  c.fd = fds[0];
  c.in.assign(bytes);
  s.Consume(c);
  s.ServeCallbacks(c, Clock::now());
  std::string sent;
  for (;;) {
    const std::size_t at = sent.size();
    sent.resize(at + 16384);
    const ssize_t n = ::recv(fds[1], sent.data() + at, 16384, 0);
    sent.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n <= 0) break;
  }
  sent.append(c.out, c.outOff);  // what did not fit into the socket
  s.Close(c);
  s.conns.erase(id);
  ::close(fds[1]);
  return sent;
}

void Server::Stop() noexcept {
  impl_->stop.store(true);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
}

}  // namespace ondrelxb::xbsim
