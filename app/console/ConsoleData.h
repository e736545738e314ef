#pragma once

// What the console shows of a server, and the queries that fetch it. Qt-free.

#include <array>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/AdminView.h"

namespace ondrelxb {

// A value as the server gave it; na when the server does not know the property,
// failed when it refused the query otherwise (raw then holds the server's reason).
struct ConsoleValue {
  std::string raw;
  bool na = false;
  bool failed = false;
};

// The server's error code for a property it does not know.
inline constexpr std::string_view kUnknownPropertyCode = "user.illegalArgument";

// An unknown property (user.illegalArgument) or an empty answer becomes n/a, any
// other refusal by the server a failed value; a lost connection, a time-out and the
// like escape.
ConsoleValue QueryOrNa(const AdminGet& get, std::string_view query);
// The same for the outcome of a query sent without waiting.
ConsoleValue AnswerOrNa(const std::string& oid, const std::exception_ptr& error, const TAdminUnits& units);

inline constexpr std::array<std::string_view, 9> kLiveNodeQueries{
    "?serverTimestamp", "?usedMem", "?totalMem", "?maxMem", "?freeMem", "?numTopics", "?numSubscriptions",
    "?numClients", "?uptime"};

// After "client/NAME/SESSIONID/".
inline constexpr std::array<std::string_view, 12> kLiveSessionQueries{
    "?connectionState", "?loginDate", "?uptime", "?cbQueueNumMsgs", "?cbQueueMaxMsgs", "?pingRoundTripDelay",
    "?numPublish", "?numGet", "?numSubscribe", "?numUnSubscribe", "?numErase", "?numUpdate"};
inline constexpr std::size_t kSessionPropertyCount = kLiveSessionQueries.size();

// A row's values, made on the first write: most of 100,000 sessions, clients and topics
// are never on screen. Unwritten ones read as default values.
template <std::size_t N>
class ConsoleRowValues {
 public:
  ConsoleRowValues() = default;
  ConsoleRowValues(const ConsoleRowValues& other)
      : values_(other.values_ ? std::make_unique<Values>(*other.values_) : nullptr) {}
  ConsoleRowValues(ConsoleRowValues&&) noexcept = default;
  ConsoleRowValues& operator=(const ConsoleRowValues& other) {
    if (this != &other) values_ = other.values_ ? std::make_unique<Values>(*other.values_) : nullptr;
    return *this;
  }
  ConsoleRowValues& operator=(ConsoleRowValues&&) noexcept = default;

  const ConsoleValue& operator[](std::size_t i) const {
    static const ConsoleValue kUnwritten;
    return values_ ? (*values_)[i] : kUnwritten;
  }
  ConsoleValue& operator[](std::size_t i) {
    if (!values_) values_ = std::make_unique<Values>();
    return (*values_)[i];
  }

 private:
  using Values = std::array<ConsoleValue, N>;
  std::unique_ptr<Values> values_;
};

// A session's values in kLiveSessionQueries order.
using ConsoleSessionValues = ConsoleRowValues<kSessionPropertyCount>;

struct ConsoleSession {
  std::string client;
  std::string id;  // the public session id
  ConsoleSessionValues values;
  std::string Name() const { return client + "/" + id; }
};

struct ConsoleClient {
  static constexpr std::size_t kNumSessions = 0;
  std::string name;
  ConsoleRowValues<1> values;
};

struct ConsoleTopic {
  static constexpr std::size_t kSubscribers = 0, kHistory = 1, kXml = 2;  // the dump in raw
  std::string oid;
  ConsoleRowValues<3> values;
};

struct ConsoleSnapshot {
  TAdminView view;  // the server's name, the node rows and the subscriptions; clients and topics below
  // The answers behind view.node: a row left empty there may be n/a or a refusal.
  std::array<ConsoleValue, kNodeQueries.size()> nodeAnswers;
  std::array<ConsoleValue, kLiveNodeQueries.size()> node;
  std::vector<ConsoleClient> clients;
  std::vector<ConsoleSession> sessions;
  std::vector<ConsoleTopic> topics;
};

// The index of a session property in ConsoleSession::values.
std::size_t SessionIndex(std::string_view query);

// Administrative queries on one connection, at most a window of them in flight: the
// console's loads and refreshes without one blocking get per value. Asked queries go
// first, in order, at most a capped number of them in any period (SetCap); when none
// may go, Background is asked for the next one. Answers come
// back where the get completes (a windowed program's main thread), or at once inside
// Ask when the get completes at once. A lost connection or a time-out stops it and is
// told once to OnFailure; an unknown or refused property is an answer (AnswerOrNa).
class ConsoleFetcher : public std::enable_shared_from_this<ConsoleFetcher> {
 public:
  using Done = std::function<void(const ConsoleValue&)>;

  static std::shared_ptr<ConsoleFetcher> Create(AdminGetAsync get, std::size_t window);
  // A blocking get made into one that completes at once.
  static AdminGetAsync Immediate(AdminGet get);

  // first: ahead of every query asked without it, behind those asked with it.
  void Ask(std::string query, Done done, bool first = false);
  // Fills the next background query; false when there is none (asked again after the next Ask).
  std::function<bool(std::string& query, Done& done)> Background;
  // Called once nothing waits and nothing is in flight.
  std::function<void()> OnIdle;
  std::function<void(std::exception_ptr)> OnFailure;

  // At most count asked queries sent in any periodMs by the clock now; when more wait,
  // wakeIn(ms, wake) asks the caller to run wake after ms. Background queries are not
  // counted. Without a cap every asked query goes at once.
  using Wake = std::function<void()>;
  void SetCap(std::size_t count, long long periodMs, std::function<long long()> now,
              std::function<void(long long ms, Wake wake)> wakeIn);

  // Asks Background again (it has more to give).
  void Resume();
  // Drops what waits; answers still on their way are ignored.
  void Stop();
  bool Stopped() const noexcept { return stopped_; }
  bool Idle() const noexcept { return inFlight_ == 0 && asked_.empty() && !backgroundLeft_; }
  std::size_t InFlight() const noexcept { return inFlight_; }

 private:
  ConsoleFetcher(AdminGetAsync get, std::size_t window) : get_(std::move(get)), window_(window) {}
  void Pump();
  void Send(std::string query, Done done);
  void Answered(const std::string& oid, const std::exception_ptr& error, const TAdminUnits& units, const Done& done);
  // True when an asked query may go now; else the wake-up is set for when one may.
  bool CapAllows();

  AdminGetAsync get_;
  std::size_t window_;
  std::deque<std::pair<std::string, Done>> asked_;
  std::size_t firsts_ = 0;  // the queries at the front of asked_ asked first
  std::size_t inFlight_ = 0;
  bool pumping_ = false;
  bool stopped_ = false;
  bool backgroundLeft_ = true;
  bool idleTold_ = true;
  std::size_t capCount_ = 0;  // 0: no cap
  long long capPeriodMs_ = 0;
  std::function<long long()> capNow_;
  std::function<void(long long, Wake)> wakeIn_;
  std::deque<long long> capSent_;  // send times of the asked queries within the period
  bool wakeSet_ = false;
};

}  // namespace ondrelxb
