/*
 * Speaks the frame protocol over one blocking TCP socket, with no layer between the caller and
 * send or recv. BuildFrame turns a request into bytes, Connection moves whole frames in and out,
 * and ParseHeader splits a received body into fields. Login must come first on a connection,
 * because it yields the session id that later requests carry. The server may send invocations of
 * its own at any point, so a read loop has to look at the type and answer 'I' frames with Confirm.
 * Parsed fields are views into the connection's buffer and last only until its next read.
 */
#pragma once

// The floor to compare against: plain POSIX sockets and hand-written frames, no
// library code. Frames are laid out byte for byte as the client library writes them.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rawwire {

inline std::string TickText() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast keeps the low 32 bits, so the number wraps to 0 after about 49.7 days of clock time.
  // Calls within the same millisecond return the same text.
  const auto ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
  return std::to_string(ms);
}

// Holds views only, so the strings behind them must live until BuildFrame has copied them.
struct Unit {
  std::string_view qos;
  std::string_view key;
  std::string_view content;
};

// One frame with one unit: length field, flags, request id, method, session id, the
// empty field, then QoS, key, content length and content.
inline void BuildFrame(std::string& out, char type, std::string_view requestId, std::string_view method,
                       std::string_view sessionId, const Unit& unit) {
  // Clearing first lets a caller reuse one buffer for many frames, but no argument may view into
  // out itself.
  out.clear();
  // Ten placeholder digits hold the place of the length, which is known only once the rest is
  // appended.
  out.append(10, '0');
  // The type sits at index 2 of the flags, which is where ParseHeader looks for it in a body.
  const char flags[6] = {'\0', '\0', type, '\0', '\0', '1'};
  out.append(flags, 6);
  out.append(requestId).push_back('\0');
  out.append(method).push_back('\0');
  out.append(sessionId).push_back('\0');
  out.push_back('\0');
  out.append(unit.qos).push_back('\0');
  out.append(unit.key).push_back('\0');
  // The content has no closing NUL. Its length is written ahead of it, so it may contain NUL bytes
  // itself.
  out.append(std::to_string(unit.content.size())).push_back('\0');
  out.append(unit.content);
  std::size_t total = out.size();
  // Fills in the digits from the right. The length counts its own ten bytes, so a frame of 123
  // bytes in all starts with 0000000123.
  for (int i = 9; i >= 0; --i, total /= 10) out[static_cast<std::size_t>(i)] = static_cast<char>('0' + total % 10);
}

class Connection {
 public:
  Connection(const char* host, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // Takes a numeric IPv4 address only; inet_pton does not look up host names.
    if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1) throw std::runtime_error("bad host");
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    // Without TCP_NODELAY the kernel may hold back a small frame until earlier data is
    // acknowledged, which would distort the measured times.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() { ::close(fd_); }
  // Wakes a thread blocked in a read of this connection.
  void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }
  // The destructor closes the descriptor, so a copy would close it a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Write(std::string_view data) {
    while (!data.empty()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed peer into an error return instead of a SIGPIPE that ends the process.
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // The next frame's body (without the length field), read through a user-space
  // buffer so that frames arriving together cost one recv.
  std::string_view ReadBody() {
    Need(10);
    std::size_t total = 0;
    for (std::size_t i = 0; i < 10; ++i) {
      const char c = buf_[pos_ + i];
      // Characters other than digits are skipped, so a length padded with blanks reads the same as
      // one padded with zeros.
      if (c >= '0' && c <= '9') total = total * 10 + static_cast<std::size_t>(c - '0');
    }
    // The length includes the field itself; a smaller value would make the subtraction below wrap
    // around.
    if (total < 10) throw std::runtime_error("bad length field");
    pos_ += 10;
    const std::size_t bodyLen = total - 10;
    Need(bodyLen);
    // The view is taken after Need, which may move or reallocate the buffer. For the same reason
    // the next ReadBody invalidates it.
    const std::string_view body(buf_.data() + pos_, bodyLen);
    pos_ += bodyLen;
    return body;
  }

 private:
  // Returns once at least n unread bytes lie at pos_. Unread bytes are moved to the front first,
  // so afterwards end_ alone tells how many there are.
  void Need(std::size_t n) {
    if (end_ - pos_ >= n) return;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (buf_.size() < n) buf_.resize(std::max(n, buf_.size() * 2));
    while (end_ < n) {
      // Asks for all the free space, not just the missing bytes, so following frames can arrive in
      // the same call. The buffer holds at least n bytes and end_ is below n, so the size is never
      // 0 and a result of 0 means the peer closed.
      const ssize_t r = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, 0);
      if (r == 0) throw std::runtime_error("connection closed by the server");
      if (r < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("recv failed: ") + std::strerror(errno));
      }
      end_ += static_cast<std::size_t>(r);
    }
  }

  int fd_ = -1;
  std::string buf_ = std::string(256 * 1024, '\0');
  // Unread bytes are those from pos_ up to end_.
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The header fields of a body; the units start at rest.
struct Header {
  char type = 0;
  std::string_view requestId;
  std::string_view method;
  std::string_view rest;
};

inline Header ParseHeader(std::string_view body) {
  Header h;
  if (body.size() < 6) throw std::runtime_error("short frame");
  h.type = body[2];
  std::string_view rest = body.substr(6);
  // Cuts off the text up to the next NUL. When there is none it returns an empty view and leaves
  // rest as it is.
  auto field = [&rest] {
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return std::string_view();
    const std::string_view f = rest.substr(0, nul);
    rest.remove_prefix(nul + 1);
    return f;
  };
  h.requestId = field();
  h.method = field();
  // These two calls step over the session id and the empty field.
  field();
  field();
  h.rest = rest;
  return h;
}

inline constexpr std::string_view kOkQos = "<qos><state id='OK'/></qos>";

// Answers a server "ping" or "update" invocation with its confirmation.
inline void Confirm(Connection& conn, const Header& h, std::string& scratch) {
  // The reply repeats the request id and method of the invocation. Both still view the
  // connection's buffer, so this has to happen before the next read.
  BuildFrame(scratch, 'R', h.requestId, h.method, "", Unit{kOkQos, "", ""});
  conn.Write(scratch);
}

// Logs in (any user is accepted by the simulated server started with --accept-any)
// and returns the session id of the reply.
inline std::string Login(Connection& conn, const std::string& name, bool callback) {
  std::string qos = "<qos><securityService type='htpasswd' version='1.0'><![CDATA[<user>" + name +
                    "</user><passwd></passwd>]]></securityService><session name='" + name +
                    "' timeout='86400000' maxSessions='10'/>";
  if (callback) {
    qos += "<queue relating='callback' maxEntries='1000' maxEntriesCache='1000'><callback type='SOCKET' "
           "sessionId='raw' pingInterval='1000'>socket://127.0.0.1:7607</callback></queue>";
  }
  qos += "</qos>";
  std::string frame;
  const std::string id = TickText();
  BuildFrame(frame, 'I', id, "connect", "", Unit{qos, "", ""});
  conn.Write(frame);
  for (;;) {
    const Header h = ParseHeader(conn.ReadBody());
    if (h.type == 'I') {
      // The login frame has already been sent, so its buffer can be reused here.
      Confirm(conn, h, frame);
      continue;
    }
    if (h.type != 'R' || h.requestId != id) throw std::runtime_error("login refused");
    const std::string_view marker = "sessionId='";
    const std::size_t at = h.rest.find(marker);
    if (at == std::string_view::npos) throw std::runtime_error("no session id in the connect reply");
    const std::size_t begin = at + marker.size();
    // Copied into a string because the view ends with the next read. For sessionId='abc' the
    // result is abc.
    return std::string(h.rest.substr(begin, h.rest.find('\'', begin) - begin));
  }
}

inline std::string FromHex(std::string_view hex) {
  std::string out;
  // Takes two digits at a time, so 4a4b becomes the bytes 0x4a and 0x4b.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

}  // namespace rawwire
