#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "ondrelxb/xb/message.hpp"

namespace xb {

using namespace std::chrono_literals;

// TLS for the connection, off by default. The server is always verified: its chain
// against ca_file (empty: the system's trust store) and its name against the host.
struct TlsOptions {
  bool enabled = false;
  std::string ca_file = {};
  std::string cert_file = {};  // a client certificate (PEM) for servers that ask for one
  std::string key_file = {};   // its key; empty: taken from cert_file
};

// Logging in again by itself after a lost connection. Off by default.
struct ReconnectOptions {
  bool enabled = false;
  std::chrono::milliseconds first_delay = 100ms;  // before the first attempt
  double backoff = 2.0;                           // each further delay this many times the last
  std::chrono::milliseconds max_delay = 5s;       // no delay longer
};

// Where and how to log in. An aggregate: fill it with designated initialisers. Every
// member has an initialiser so that leaving one out draws no -Wextra warning.
struct Options {
  // Unset: the environment variable XB_HOST, else 127.0.0.1.
  std::optional<std::string> host = {};
  // Unset: the environment variable XB_PORT, else 7607.
  std::optional<std::uint16_t> port = {};
  std::string user = "guest";
  // Empty: taken from the environment variable XB_PASSWORD (empty when unset).
  std::string password = {};
  // Empty: the user name.
  std::string session_name = {};
  // How long a request waits for its reply unless the call gives its own time-out.
  std::chrono::milliseconds request_timeout = 5s;
  // Bounds the login: the host lookup, the TCP (and TLS) handshake and the wait for the
  // login's reply together.
  std::chrono::milliseconds connect_timeout = 10s;
  // How long the destructor (or close()) waits for the logout's reply.
  std::chrono::milliseconds logout_timeout = 2s;
  TlsOptions tls = {};
  // Runs the handlers (subscriptions, on_state, on_error, callbacks) instead of the
  // client's own dispatcher thread: it receives one task per event and must run each
  // once, later and on any thread, but not inside the call that hands it over (an
  // event loop's post, a pool's submit). The client still runs one task at a time and
  // in arrival order. A task run after close() has returned calls no handler and
  // touches nothing freed: the tasks hold only a weak reference to the client. So with
  // an executor the closed state, and the callbacks of requests that close() ended,
  // may go unheard (futures complete all the same).
  std::function<void(std::function<void()>)> executor = {};
  // A stop request ends the connection at once, from any thread, the login included:
  // waiting calls fail with errc::connection_lost and the logout is skipped. Meant for
  // Ctrl-C in console programs. One made while the TCP (or TLS) handshake is under way
  // takes effect when the handshake ends, within connect_timeout.
  std::stop_token stop = {};
  // Subscription messages waiting for their handlers. One that finds the queue within
  // both bounds is confirmed to the server at once; one beyond them only once its
  // handler has returned, so the server holds back the rest meanwhile (and the
  // connection's pings are still answered). A single message is always taken.
  std::size_t max_queued_messages = 10000;
  std::size_t max_queued_bytes = 64u << 20;
  ReconnectOptions reconnect = {};
  // Asks the server to keep the session while the connection is gone (a public
  // session id, "NAME/1" unless session_name carries one, and a callback that retries
  // for ever): a reconnect within the server's session time-out then finds its
  // subscriptions and the messages sent meanwhile, which the server delivers at once.
  // The session is the name's: two programs that resume the same name take it from
  // each other, so give each its own session_name ("NAME/2", ...).
  bool resumable = false;
  // While reconnecting, publishes (blocking and async) wait in this queue, at most
  // this many, and go out in order once logged in again; 0: they wait for the
  // connection up to their own time-out instead. A blocking publish so queued returns
  // the state "QUEUED"; its later failure goes to on_error.
  std::size_t offline_queue = 0;
  // Client::on_message's handler from the login on. A kept session (resumable)
  // delivers what it kept before the constructor returns, too early for a handler set
  // afterwards.
  std::function<void(const Message&)> on_message = {};
};

// Optional QoS of one publish; the defaults publish a plain, transient message.
struct PublishOptions {
  bool persistent = false;
  int priority = 5;  // 0 (lowest) .. 9 (highest)
  // How long the server keeps the message; unset: the server's default.
  std::optional<std::chrono::milliseconds> life_time = {};
  std::string content_mime = "text/plain";
  // Point-to-point: the login names (or session names) to deliver to instead of the subscribers.
  std::vector<std::string> destinations = {};
  // Client properties carried with the message.
  std::vector<std::pair<std::string, std::string>> properties = {};
  // Unset: Options::request_timeout.
  std::optional<std::chrono::milliseconds> timeout = {};
};

// Optional QoS of one subscribe.
struct SubscribeOptions {
  bool xpath = false;    // the topic is an XPath query over the keys: every topic it selects
  bool initial = true;   // the server delivers the stored message(s) first
  int history = 1;       // how many stored messages, newest first; 0 or less: all it keeps
  // Unset: Options::request_timeout.
  std::optional<std::chrono::milliseconds> timeout = {};
};

// Optional QoS of one get.
struct GetOptions {
  bool xpath = false;  // the topic is an XPath query over the keys
  int history = 1;     // how many of each topic's messages, newest first; 0 or less: all it keeps
  // Unset: Options::request_timeout.
  std::optional<std::chrono::milliseconds> timeout = {};
};

}  // namespace xb
