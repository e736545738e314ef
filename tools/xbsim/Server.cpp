#include "Server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "Callbacks.h"
#include "Connection.h"
#include "DemoTraffic.h"
#include "Faults.h"
#include "Frame.h"
#include "Handlers.h"
#include "Logger.h"
#include "Model.h"
#include "Net.h"
#include "ReplyFrames.h"
#include "Tls.h"

#include <openssl/ssl.h>

namespace ondrelxb::xbsim {

struct Server::Impl {
  explicit Impl(Options options)
      : o(std::move(options)),
        log{o.quiet, o.verbose},
        model(o.nodeId, HostName(), o.historyMax),
        handlers(model, o, log),
        faults(o),
        timings{o.pingTimeoutMs, o.updateTimeoutMs, o.minPingIntervalMs} {
    model.SetCallbackProbe([this](const std::string& secret) {
      const auto link = links.find(secret);
      return link == links.end() ? CallbackFacts{}
                                 : CallbackFacts{link->second.Queued(), link->second.PingRoundTripMs()};
    });
  }

  Options o;
  Logger log;
  Model model;
  Handlers handlers;
  FaultFilter faults;
  CallbackTimings timings;
  std::vector<int> listeners;
  std::unique_ptr<ServerTls> tls;
  int wakeRead = -1;
  std::atomic<bool> stop{false};
  std::map<int, Connection> conns;
  // Callback traffic of the logged-in sessions that asked for a callback, by secret.
  std::unordered_map<std::string, CallbackLink> links;
  // Kept sessions whose socket is gone, by secret.
  struct Away {
    Clock::time_point expires;
    std::uint64_t overflowedBefore = 0;  // the link's count when the socket went
  };
  std::unordered_map<std::string, Away> away;
  int nextConnId = 1;
  Clock::time_point acceptPausedUntil{};
  std::optional<DemoTraffic> traffic;

  // An empty result from the filter means that no reply leaves. With a link delay the time counts
  // from the request's arrival and the fault delay is added: 50 ms of link and 20 ms of fault make
  // the reply due 70 ms after c.received.
  void Send(Connection& c, const Frame& request, const Frame& reply) {
    auto faulted = faults.Filter(request.method, EncodeFrame(reply, o.padBlanks));
    if (!faulted) return;
    if (o.linkDelayMs > 0) {
      c.QueueUntil(std::move(faulted->bytes), faulted->closeAfter,
                   c.received + std::chrono::milliseconds(o.linkDelayMs + faults.DelayMs()));
    } else {
      c.Queue(std::move(faulted->bytes), faulted->closeAfter, faults.DelayMs());
    }
  }

  // A frame the server sends of its own accord (ping, update).
  void SendInvocation(Connection& c, const Frame& frame) {
    // The fault filter is not asked here, so pings and updates go out whole even while replies are
    // being damaged.
    std::string bytes = EncodeFrame(frame, o.padBlanks);
    if (o.linkDelayMs > 0) {
      c.QueueUntil(std::move(bytes), false, Clock::now() + std::chrono::milliseconds(o.linkDelayMs));
    } else {
      c.Write(bytes);
    }
  }

  void SendError(Connection& c, const Frame& request, const ServerError& error) {
    log.Verbose("conn " + std::to_string(c.id) + ": " + request.method + " -> " + error.code + ": " +
                error.message);
    Send(c, request, ErrorFrame(request, error, model.NodeId()));
  }

  void Deliver(Update update) {
    Session* s = model.FindSession(update.sessionSecret);
    if (s == nullptr) return;
    if (s->connId < 0 && !s->away) {
      ++s->counters.update;  // a seeded session takes it at once
      return;
    }
    const auto link = links.find(update.sessionSecret);
    if (link == links.end()) return;
    CallbackLink& l = link->second;
    if (s->away) {
      const Away& a = away.at(update.sessionSecret);
      if (!l.Enqueue(std::move(update.unit), o.keptQueueMax) && l.Overflowed() == a.overflowedBefore + 1) {
        log.Log("callback queue of " + s->Name() + " holds " + std::to_string(o.keptQueueMax) +
                " updates while its socket is gone; dropping further ones");
      }
      return;
    }
    // A burst may fill the queue beyond its limit; anything else overflows it.
    if (!l.Enqueue(std::move(update.unit), l.MaxEntries() + static_cast<std::size_t>(o.burst)) &&
        l.Overflowed() == 1) {
      log.Log("callback queue of " + s->Name() + " is full; dropping updates");
    }
  }

  // Once the secret is gone from c.secrets, Close no longer logs this session out when the
  // connection ends.
  void EndSession(Connection& c, const std::string& secret) {
    links.erase(secret);
    c.secrets.erase(std::remove(c.secrets.begin(), c.secrets.end(), secret), c.secrets.end());
  }

  // A killed session's connection is reset a while later, once it carries no other session.
  void EndKilled(const std::string& secret) {
    links.erase(secret);
    away.erase(secret);
    for (auto& [id, other] : conns) {
      if (std::find(other.secrets.begin(), other.secrets.end(), secret) == other.secrets.end()) continue;
      EndSession(other, secret);
      if (other.secrets.empty()) {
        other.closeAt = Clock::now() + std::chrono::milliseconds(o.killResetMs);
        other.resetOnClose = true;
      }
      return;
    }
  }

  // The socket of a kept session is gone: it waits for a new login, queueing its updates.
  void Keep(Session& s) {
    s.away = true;
    s.connId = -1;
    const auto link = links.find(s.secretId);
    if (link != links.end()) link->second.Detach();
    // Beyond a century counts as never, which also keeps the clock's sum from overflowing.
    constexpr long long kCenturyMs = 100LL * 365 * 86400000;
    const bool ends = s.timeoutMs > 0 && s.timeoutMs < kCenturyMs;
    const Clock::time_point expires =
        ends ? Clock::now() + std::chrono::milliseconds(s.timeoutMs) : Clock::time_point::max();
    away[s.secretId] = {expires, link == links.end() ? 0 : link->second.Overflowed()};
    if (!stop.load()) {
      log.Log("session " + s.Name() + " is kept while its socket is gone" +
              (ends ? " (for " + std::to_string(s.timeoutMs) + " ms)" : std::string()));
    }
  }

  // A new login on c took up a kept session, perhaps from another connection.
  void TakeUp(Connection& c, const std::string& secret, std::optional<CallbackSettings> callback) {
    for (auto& [id, other] : conns) {
      const auto it = std::find(other.secrets.begin(), other.secrets.end(), secret);
      if (it == other.secrets.end()) continue;
      other.secrets.erase(it);
      if (&other != &c && other.secrets.empty()) other.closeAt = Clock::now();
    }
    c.secrets.push_back(secret);
    const auto link = links.find(secret);
    const auto was = away.find(secret);
    if (was != away.end()) {
      if (link != links.end() && link->second.Overflowed() > was->second.overflowedBefore) {
        log.Log(std::to_string(link->second.Overflowed() - was->second.overflowedBefore) + " updates to " +
                model.FindSession(secret)->Name() + " were dropped while its socket was gone");
      }
      away.erase(was);
    }
    if (!callback) {
      links.erase(secret);
    } else if (link != links.end()) {
      link->second.Resume(std::move(*callback), Clock::now());
    } else {
      const Session* s = model.FindSession(secret);
      links.try_emplace(secret, std::move(*callback), s->client, s->Name(), Clock::now());
    }
  }

  void ExpireKept(Clock::time_point now) {
    for (auto it = away.begin(); it != away.end();) {
      if (it->second.expires > now) {
        ++it;
        continue;
      }
      if (const Session* s = model.FindSession(it->first)) {
        log.Log("kept session " + s->Name() + " timed out " + std::to_string(s->timeoutMs) +
                " ms after its socket went");
      }
      model.Logout(it->first);
      links.erase(it->first);
      it = away.erase(it);
    }
  }

  void ServeCallbacks(Connection& c, Clock::time_point now) {
    for (const auto& secret : c.secrets) {
      const auto link = links.find(secret);
      const Session* s = model.FindSession(secret);
      if (link == links.end() || s == nullptr) continue;
      CallbackLink::Due due = link->second.Serve(now, timings, [this] { return model.NewRcvNanos(); });
      if (due.pingTimedOut) {
        log.Log("dropping session " + s->Name() + ": its ping stayed unanswered for " +
                std::to_string(o.pingTimeoutMs) + " ms");
        // This ends the whole connection, including the other sessions it carries.
        c.dead = true;
        return;
      }
      if (due.ping) SendInvocation(c, *due.ping);
      if (due.updateTimedOut) {
        log.Log("update to " + s->Name() + " was not confirmed within " + std::to_string(o.updateTimeoutMs) +
                " ms; sending the next one");
      }
      if (due.update) SendInvocation(c, *due.update);
    }
  }

  void HandleAnswer(Connection& c, const Frame& f) {
    for (const auto& secret : c.secrets) {
      const auto link = links.find(secret);
      if (link == links.end()) continue;
      const CallbackLink::Answered answered = link->second.Answer(f);
      // Several sessions may share a connection, so their links are asked in turn until one
      // recognises the answer.
      if (answered == CallbackLink::Answered::kNothing) continue;
      if (answered == CallbackLink::Answered::kUpdate && f.type == 'R') {
        if (Session* s = model.FindSession(secret)) ++s->counters.update;
      }
      return;
    }
    log.Verbose("conn " + std::to_string(c.id) + ": a " + f.method + " answer matches nothing sent");
  }

  void HandleRequest(Connection& c, const Frame& f) {
    ++c.requests;
    log.Verbose("conn " + std::to_string(c.id) + ": " + f.method +
                (f.units.empty() ? std::string() : " " + f.units[0].key.substr(0, 200)));
    if (faults.InjectsError(f.method)) {
      return SendError(c, f, {"internal.unknown", "Error reply injected by xbsim --error-replies"});
    }
    Outcome out = handlers.Handle(f, c.id);
    if (out.resumed) {
      TakeUp(c, out.opened, std::move(out.callback));
      // Like a real server, the first queued update may go out ahead of the connect reply.
      if (!o.connectReplyFirst) ServeCallbacks(c, Clock::now());
    } else if (!out.opened.empty()) {
      c.secrets.push_back(out.opened);
      if (out.callback) {
        const Session* s = model.FindSession(out.opened);
        links.try_emplace(out.opened, std::move(*out.callback), s->client, s->Name(), Clock::now());
      }
    }
    if (!out.closed.empty()) EndSession(c, out.closed);
    if (!out.killed.empty()) EndKilled(out.killed);
    for (Update& update : out.updates) Deliver(std::move(update));
    if (out.error) {
      SendError(c, f, *out.error);
    } else if (out.answered) {
      Send(c, f, ReplyFrame(f, std::move(out.units)));
    }
    if (!out.closed.empty()) c.closeAt = Clock::now() + std::chrono::milliseconds(o.disconnectCloseMs);
  }

  void HandleBody(Connection& c, std::string_view body) {
    Frame f;
    try {
      f = DecodeBody(body);
    } catch (const FrameError& e) {
      // Answer with what can be read of the header, so that a waiting client learns why.
      Frame partial;
      // After the flag bytes come the request id and the method, each ended by a zero byte. From
      // "7", zero, "publish", zero the id is "7", two bytes are removed, and the method is
      // "publish".
      std::string_view rest = body.size() > kFlagsSize ? body.substr(kFlagsSize) : std::string_view();
      partial.requestId = rest.substr(0, rest.find('\0'));
      // Without a zero byte the id takes the whole rest, and one byte more would be too many; min
      // keeps remove_prefix within bounds.
      rest.remove_prefix(std::min(rest.size(), partial.requestId.size() + 1));
      partial.method = rest.substr(0, rest.find('\0'));
      ++c.requests;
      return SendError(c, partial, {"user.illegalArgument", std::string("Malformed frame: ") + e.what()});
    }
    if (f.type == 'R' || f.type == 'E') return HandleAnswer(c, f);
    if (f.type != 'I') {
      ++c.requests;
      return SendError(c, f, {"user.illegalArgument", "Unknown message type"});
    }
    HandleRequest(c, f);
    if (faults.ClosesAfter(c.requests)) {
      // With nothing queued, as when replies are dropped, there is no flush to wait for, so the
      // connection ends at once.
      if (c.delayed.empty() && c.out.empty()) {
        c.dead = true;
      } else {
        c.closeWhenFlushed = true;
      }
    }
  }

  // Handles every whole frame of the received bytes.
  void Consume(Connection& c) {
    while (!c.dead && !c.closeWhenFlushed && c.Pending().size() >= kLengthFieldSize) {
      const std::string_view pending = c.Pending();
      const auto length = ParseLengthField(pending.substr(0, kLengthFieldSize));
      // The length counts the length field itself. It is tested before the body is awaited, so a
      // huge claim closes the connection instead of filling the buffer.
      if (!length || *length < kMinFrameSize || *length > o.maxFrameBytes) {
        log.Log("closing connection " + std::to_string(c.id) + ": unacceptable length field");
        c.dead = true;
        return;
      }
      if (pending.size() < *length) break;
      HandleBody(c, pending.substr(kLengthFieldSize, *length - kLengthFieldSize));
      // The body is a view into the input buffer, so its bytes are released after HandleBody is
      // done with them.
      c.Consumed(*length);
    }
    c.CompactInput();
  }

  void Accept(int listener) {
    while (true) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // The waiting connection keeps the listener readable, so without a pause poll would return
        // at once again and again. Run asks for no listener events until the time has passed.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          log.Log("out of file descriptors; pausing accepts");
          acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
        }
        return;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Connection& c = conns[nextConnId];
      c.id = nextConnId++;
      c.fd = fd;
      if (tls) {
        c.ssl = tls->NewSession(fd);
        c.handshaking = true;
        // The entry stays in conns although it is dead, so that the sweep in Run closes it like
        // the others.
        if (c.ssl == nullptr) c.dead = true;
      }
      log.Verbose("connection " + std::to_string(c.id) + " opened");
    }
  }

  void Close(Connection& c) {
    for (const auto& secret : c.secrets) {
      Session* s = model.FindSession(secret);
      if (s != nullptr && s->keep) {
        Keep(*s);
        continue;
      }
      if (s != nullptr) log.Log("session " + s->Name() + " ends with its connection");
      model.Logout(secret);
      links.erase(secret);
    }
    c.secrets.clear();
    if (!c.tlsError.empty()) log.Log("TLS on connection " + std::to_string(c.id) + " failed: " + c.tlsError);
    c.Close();
    log.Verbose("connection " + std::to_string(c.id) + " closed");
  }

  void Timers(Clock::time_point now) {
    ExpireKept(now);
    if (traffic) {
      std::vector<Update> updates;
      traffic->Run(model, now, updates);
      for (Update& update : updates) Deliver(std::move(update));
    }
    for (auto& [id, c] : conns) {
      c.ReleaseDue(now);
      if (c.closeAt && *c.closeAt <= now && c.Drained()) c.dead = true;
      if (!c.dead) ServeCallbacks(c, now);
    }
  }

  int PollTimeoutMs(Clock::time_point now) const {
    Clock::time_point next = now + std::chrono::seconds(1);
    for (const auto& [secret, a] : away) next = std::min(next, a.expires);
    if (traffic) next = std::min(next, traffic->NextDue());
    for (const auto& [id, c] : conns) {
      if (!c.delayed.empty()) next = std::min(next, c.delayed.front().due);
      if (c.closeAt) next = std::min(next, *c.closeAt);
      for (const auto& secret : c.secrets) {
        const auto link = links.find(secret);
        if (link != links.end()) next = std::min(next, link->second.NextDue(now, timings));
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
      // A paused listener stays in the array with no events, because the code below finds entries
      // by position: the wake pipe at 0, then the listeners, then the connections in the order of
      // ids.
      for (const int l : listeners) fds.push_back({l, static_cast<short>(accepting ? POLLIN : 0), 0});
      for (const auto& [id, c] : conns) {
        short events = 0;
        // Reading pauses while a client does not take what it is sent.
        if (c.Unsent() < o.maxOutputBytes && !c.closeWhenFlushed) events |= POLLIN;
        if (c.Unsent() > 0 || c.wantWrite) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
        ids.push_back(id);
      }
      const int ready = ::poll(fds.data(), fds.size(), PollTimeoutMs(now));
      if (ready < 0 && errno != EINTR) {
        log.Log(std::string("poll failed: ") + std::strerror(errno));
        break;
      }
      if (fds[0].revents != 0) {
        char sink[64];
        // Empties the non-blocking pipe, so that old bytes do not wake the next poll.
        while (::read(wakeRead, sink, sizeof sink) > 0) {
        }
      }
      for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (fds[1 + i].revents & POLLIN) Accept(listeners[i]);
      }
      const std::size_t base = 1 + listeners.size();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        // The id is still present, since entries are erased in the sweep at the end of a pass and
        // not while events are handled.
        Connection& c = conns.at(ids[i]);
        const short rev = fds[base + i].revents;
        if (!c.dead && (rev & POLLOUT)) c.Flush();
        if (!c.dead && (rev & (POLLIN | POLLHUP | POLLERR))) {
          if (c.closeWhenFlushed) {
            // poll reports hang-ups and errors without being asked, and a peer that is gone will
            // not take the rest of the output.
            if (rev & (POLLHUP | POLLERR)) c.dead = true;
          } else if (c.Receive()) {
            Consume(c);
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
  // Both ends are non-blocking: the drain in Run ends when the pipe is empty, and Stop does not
  // hang on a full one.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  impl_->wakeRead = fds[0];
  wakeWrite_ = fds[1];
}

Server::~Server() {
  for (const int l : impl_->listeners) ::close(l);
  // Run empties conns when its loop ends, so this covers connections left over in other cases.
  for (auto& [id, c] : impl_->conns) {
    if (c.ssl != nullptr) SSL_free(c.ssl);
    ::close(c.fd);
  }
  ::close(impl_->wakeRead);
  ::close(wakeWrite_);
}

std::uint16_t Server::Start() {
  Impl& s = *impl_;
  if (!s.o.tlsCert.empty()) s.tls = std::make_unique<ServerTls>(s.o.tlsCert, s.o.tlsKey, s.o.tlsClientCa, s.o.tlsVersion);
  const int first = Listen(s.o.host, s.o.port);
  s.listeners.push_back(first);
  const std::uint16_t port = BoundPort(first);
  if (!s.o.hostGiven) {
    // Also on the address the machine's name resolves to, when that is another loopback one.
    const std::string own = OwnAddress();
    if (!own.empty() && own != s.o.host && IsLoopback(own)) {
      try {
        s.listeners.push_back(Listen(own, port));
      } catch (const std::exception& e) {
        s.log.Verbose(e.what());
      }
    }
  }
  s.model.SetPort(port);
  if (s.o.demo) {
    std::vector<std::string> demo = s.model.SeedDemo();
    if (s.o.demoTraffic) s.traffic.emplace(std::move(demo));
  }
  if (s.o.seedClients > 0 || s.o.seedTopics > 0) s.model.SeedLarge(s.o.seedClients, s.o.seedTopics);
  return port;
}

void Server::Run() { impl_->Run(); }

std::vector<std::string> Server::ListenAddresses() const {
  std::vector<std::string> out;
  for (const int l : impl_->listeners) out.push_back(BoundAddress(l));
  return out;
}

// Passes bytes to Consume as if a connection had received them and returns what was sent back. It
// changes conns as Run does, so the two must not work at the same time. Output still held back by
// a delay is not in the result, as just the socket and c.out are read.
std::string Server::Feed(std::string_view bytes) {
  Impl& s = *impl_;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  const int id = s.nextConnId++;
  Connection& c = s.conns[id];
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
    // Shrinks the buffer to what came in; an empty non-blocking socket gives -1, which adds 0
    // bytes and ends the loop.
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
  // The flag is set before the byte is written, so that a loop woken by the byte sees it. If the
  // pipe is full the write fails, but the unread bytes wake the loop just as well.
  impl_->stop.store(true);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
}

}  // namespace ondrelxb::xbsim
