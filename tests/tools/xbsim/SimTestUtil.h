#pragma once

// A plain socket that speaks frames byte by byte, and an in-process server, for the
// simulator's tests. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Frame.h"
#include "Options.h"
#include "Server.h"
#include "Xml.h"

namespace ondrelxb::xbsim::testing {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

inline Options TestOptions() {
  Options o;
  // Port 0 lets the system pick a free port, so tests can run side by side; SimServer::Port gives
  // the real one.
  o.port = 0;
  o.hostGiven = true;  // no second listener in tests
  o.password = "s3cret";
  o.quiet = true;
  return o;
}

class SimServer {
 public:
  explicit SimServer(Options options = TestOptions()) : server_(std::move(options)) {
    // Start runs on the caller's thread and returns the port, so Port is valid as soon as the
    // constructor is done; only Run moves to the new thread.
    port_ = server_.Start();
    thread_ = std::thread([this] { server_.Run(); });
  }
  ~SimServer() {
    // Stop must come before join, which would otherwise wait for a Run that nothing ends. The join
    // also keeps the server alive until its thread has left it.
    server_.Stop();
    thread_.join();
  }
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;
  std::uint16_t Port() const { return port_; }

 private:
  Server server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The connect QoS as the client library writes it; user and password escaped in the CDATA.
inline std::string ConnectQos(const std::string& session, const std::string& user,
                              const std::string& password, int pingInterval = 0,
                              const std::string& callbackId = "cbid-0123456789") {
  const auto esc = [](const std::string& s) { return XmlEscape(s); };
  return "<qos><securityService type=\"htpasswd\" version=\"1.0\"><![CDATA[<user>" + esc(user) +
         "</user><passwd>" + esc(password) + "</passwd>]]></securityService>"
         "<session name=\"" + esc(session) + "\" timeout=\"86400000\" maxSessions=\"10\"/>"
         "<queue relating=\"subject\" type=\"CACHE\" version=\"1.0\" maxEntries=\"1000\" maxBytes=\"10485760\" "
         "maxEntriesCache=\"1000\" maxBytesCache=\"2097152\" onOverflow=\"deadMessage\"/>"
         "<queue relating=\"callback\" maxEntries=\"1000\" maxEntriesCache=\"1000\">"
         "<callback type=\"SOCKET\" sessionId=\"" + callbackId + "\" pingInterval=\"" +
         std::to_string(pingInterval) + "\">socket://127.0.0.1:7607</callback></queue></qos>\r\n";
}

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("cannot connect to the simulator");
    }
    // Small frames leave at once instead of being held back to be joined with later ones, which
    // would blur the timing tests.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the socket as gone, so the destructor does nothing after an explicit Close.
    fd_ = -1;
  }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
      // a closed peer into an error return, where SIGPIPE would end the whole test program.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Exactly n bytes, or fewer when the peer closed or the time ran out.
  std::string ReadBytes(std::size_t n, ms timeout = 5s) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[65536];
      const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) {
        closedByPeer_ = true;
        resetByPeer_ = got < 0 && errno == ECONNRESET;
        break;
      }
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }

  // True when the peer closes the connection within the time.
  bool WaitClosed(ms timeout = 5s) {
    // Reads in slices of at most 50 ms, because a close is noticed only by reading. Whatever
    // arrives meanwhile is discarded, so read the frames you need first.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closedByPeer_ && std::chrono::steady_clock::now() < deadline) ReadBytes(1 << 16, 50ms);
    return closedByPeer_;
  }

  // An empty result means a timeout or a close, while a malformed length throws. The timeout
  // applies to the length field and the body separately, so a call can take up to twice as long.
  std::optional<Frame> ReadFrame(ms timeout = 5s) {
    const std::string head = ReadBytes(kLengthFieldSize, timeout);
    if (head.size() < kLengthFieldSize) return std::nullopt;
    const auto length = ParseLengthField(head);
    // The length includes its own field, so a smaller value is impossible and would spoil the
    // subtraction below.
    if (!length || *length < kLengthFieldSize) throw std::runtime_error("bad length field '" + head + "'");
    lastLengthField_ = head;
    const std::string body = ReadBytes(*length - kLengthFieldSize, timeout);
    if (body.size() < *length - kLengthFieldSize) return std::nullopt;
    return DecodeBody(body);
  }

  // Returns without reading anything, so several requests can be in flight; pass the returned id
  // to ReadReply. Ids are counted per client and start at 1001.
  std::string SendRequest(const std::string& method, const std::string& sessionId, std::vector<MsgUnit> units) {
    Frame f;
    f.type = 'I';
    f.requestId = std::to_string(++nextId_);
    f.method = method;
    f.sessionId = sessionId;
    f.units = std::move(units);
    Send(EncodeFrame(f));
    return f.requestId;
  }

  // The next frame that is not a ping; pings are answered on the way when auto-ping is on.
  std::optional<Frame> ReadSkippingPings(ms timeout) {
    // The timeout starts again after each ping answered here, so it limits the silence between
    // frames rather than the whole call.
    while (true) {
      auto f = ReadFrame(timeout);
      if (!f || !(f->type == 'I' && f->method == "ping" && autoPing_)) return f;
      Confirm(*f);
    }
  }

  // The reply to the request; invocations that arrive first are kept in Invocations().
  std::optional<Frame> ReadReply(const std::string& requestId, ms timeout = 5s) {
    while (true) {
      auto f = ReadSkippingPings(timeout);
      if (!f) return std::nullopt;
      if (f->type == 'I') {
        invocations_.push_back(std::move(*f));
      } else if (f->requestId == requestId) {
        // A reply with another id is dropped. With several requests in flight, fetch the replies
        // in order or use ReadFrame.
        return f;
      }
    }
  }

  std::optional<Frame> Call(const std::string& method, const std::string& sessionId, std::vector<MsgUnit> units,
                            ms timeout = 5s) {
    return ReadReply(SendRequest(method, sessionId, std::move(units)), timeout);
  }

  std::optional<Frame> Get(const std::string& oid, ms timeout = 5s) {
    return Call("get", session_, {{"<qos/>", "<key oid='" + oid + "' />", ""}}, timeout);
  }

  // The content of the one unit of an administrative get; throws on anything else.
  std::string Admin(const std::string& query) {
    const auto reply = Get("__cmd:" + query);
    if (!reply || reply->type != 'R' || reply->units.size() != 1) {
      throw std::runtime_error("no plain answer to " + query);
    }
    return reply->units[0].content;
  }

  // Logs in and keeps the session id; returns the connect reply.
  std::optional<Frame> Login(const std::string& session, const std::string& user = "username",
                             const std::string& password = "s3cret", int pingInterval = 0) {
    return LoginWithQos(ConnectQos(session, user, password, pingInterval));
  }

  std::optional<Frame> LoginWithQos(const std::string& qos) {
    auto reply = Call("connect", "", {{qos, "", ""}});
    if (reply && reply->type == 'R' && !reply->units.empty()) {
      std::smatch m;
      // Compiled once: concurrent compiles race in the library's locale cache.
      static const std::regex kSessionId("sessionId='([^']*)'");
      if (std::regex_search(reply->units[0].qos, m, kSessionId)) session_ = m[1];
    }
    return reply;
  }

  // The next invocation ("update" or "ping"), kept or newly read.
  std::optional<Frame> NextInvocation(ms timeout = 5s) {
    // Kept invocations go first, which preserves the order of arrival. Replies met while waiting
    // are dropped, so fetch an expected reply before calling this.
    while (invocations_.empty()) {
      auto f = ReadSkippingPings(timeout);
      if (!f) return std::nullopt;
      if (f->type == 'I') return f;
    }
    Frame f = std::move(invocations_.front());
    invocations_.pop_front();
    return f;
  }

  void Confirm(const Frame& invocation) {
    Frame r;
    r.type = 'R';
    // The request id and method are copied from the invocation, which ties the answer to it; the
    // session id stays empty.
    r.requestId = invocation.requestId;
    r.method = invocation.method;
    r.units.push_back({"<qos><state id='OK'/></qos>", "", ""});
    Send(EncodeFrame(r));
  }

  void SetAutoPing(bool on) { autoPing_ = on; }
  // The peer ended the connection with a reset rather than in order.
  bool WasReset() const { return resetByPeer_; }
  const std::string& SessionId() const { return session_; }
  const std::string& LastLengthField() const { return lastLengthField_; }
  std::deque<Frame>& Invocations() { return invocations_; }

 private:
  int fd_ = -1;
  int nextId_ = 1000;
  std::string session_;
  std::string lastLengthField_;
  std::deque<Frame> invocations_;
  bool closedByPeer_ = false;
  bool resetByPeer_ = false;
  bool autoPing_ = true;
};

// A publish and a subscribe that must succeed; they return the reply's QoS and the subscription id.
inline std::string Publish(RawClient& c, const std::string& oid, const std::string& content, const std::string& qos = "<qos/>") {
  const auto reply = c.Call("publish", c.SessionId(), {{qos, "<key oid='" + oid + "' contentMime='text/plain'/>", content}});
  if (!reply || reply->type != 'R' || reply->units.size() != 1) throw std::runtime_error("publish failed");
  return reply->units[0].qos;
}

inline std::string Subscribe(RawClient& c, const std::string& key, const std::string& qos = "<qos/>") {
  const auto reply = c.Call("subscribe", c.SessionId(), {{qos, key, ""}});
  static const std::regex kSubscribeId("<subscribe id='([^']*)'/>");
  std::smatch m;
  if (!reply || reply->type != 'R' || reply->units.empty() || !std::regex_search(reply->units[0].qos, m, kSubscribeId)) {
    throw std::runtime_error("subscribe failed");
  }
  return m[1];
}

}  // namespace ondrelxb::xbsim::testing
