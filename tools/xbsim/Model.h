#pragma once

// The simulated server's state: clients with their sessions, topics and
// subscriptions, and the answers to the administrative queries.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Clock.h"
#include "History.h"
#include "Xml.h"

namespace ondrelxb::xbsim {

// The subscription id of a point-to-point update.
inline constexpr std::string_view kPtpSubscriptionId = "__subId:PtP";

struct Counters {
  std::uint64_t publish = 0;
  std::uint64_t get = 0;
  std::uint64_t subscribe = 0;
  std::uint64_t unSubscribe = 0;
  std::uint64_t erase = 0;
  std::uint64_t update = 0;
};

struct Session {
  std::string client;
  std::string publicId;
  std::string secretId;
  Counters counters;
  int connId = -1;  // -1: a seeded session without a connection
  std::string loginTime;
  Clock::time_point loginAt{};
  std::size_t cbQueueMaxMsgs = 1000;
  // Kept while its socket is gone (a positive public id and callback retries -1).
  bool keep = false;
  long long timeoutMs = 0;  // how long it is kept; 0: for ever
  bool away = false;  // kept, and its socket is gone

  std::string Name() const { return client + "/" + publicId; }
};

struct Topic {
  std::string oid;
  History history;  // a stored topic keeps at least one message
  std::uint64_t numPublish = 0;

  const Message& Newest() const { return history.Newest(); }
};

struct Subscription {
  std::string id;
  std::string sessionSecret;
  std::string sessionName;
  KeyQuery key;
};

// An answer that becomes an "E" frame.
struct ServerError {
  std::string code;
  std::string message;
};

struct LoginRequest {
  std::string user;
  std::string password;
  std::string sessionName;
  int maxSessions = 10;
  bool keep = false;  // the callback asked for retries -1
};

// What a publish stores besides key and content.
struct PublishFacts {
  std::string contentMime;
  std::string priority;
  std::string clientProperties;
  bool persistent = false;
};

// What the server's callback side knows of a session.
struct CallbackFacts {
  std::size_t queued = 0;
  long long pingRoundTripMs = 0;
};

class Model {
 public:
  // historyMax: how many messages each topic keeps, at least 1.
  Model(std::string nodeId, std::string hostName, std::size_t historyMax);

  const std::string& NodeId() const { return nodeId_; }
  void SetPort(int port) { port_ = port; }

  // A login that passed the credential check; the error names what else is wrong.
  // resumed: the login took up a kept session of that name.
  Session* Login(const LoginRequest& request, int connId, bool& resumed, std::optional<ServerError>& error);
  void Logout(const std::string& secret);
  Session* FindSession(const std::string& secret);
  const Session* FindSession(const std::string& secret) const;

  // Stores the message and returns the sessions it goes to, each with the
  // subscription id that matched (kPtpSubscriptionId for a point-to-point destination).
  struct Delivery {
    std::string sessionSecret;
    std::string subscriptionId;
  };
  const Topic& Publish(const Session& publisher, std::string key, std::string content, const std::string& oid,
                       PublishFacts facts, std::vector<Delivery>& deliveries,
                       const std::vector<std::string>& destinations);
  // Every subscription that selects the topic, in id order.
  std::vector<Delivery> Subscribers(const std::string& oid) const;

  // Empty when the wanted id belongs to another session's subscription.
  std::string Subscribe(const Session& session, const KeyQuery& key, std::string wantedId);
  std::vector<std::string> UnSubscribe(const Session& session, const KeyQuery& key);
  std::vector<std::string> Erase(const KeyQuery& key);
  std::vector<const Topic*> Match(const KeyQuery& key) const;

  // The value of an administrative query (the oid without "__cmd:").
  std::optional<std::string> Admin(std::string_view query, std::optional<ServerError>& error) const;
  // "client/NAME/SESSIONID/?killSession": logs the session out and gives its secret
  // in killed. Not a kill query: nullopt and no error.
  std::optional<std::string> Kill(std::string_view query, std::string& killed, std::optional<ServerError>& error);

  // Answers the callback queue fill and ping round trip of a session by secret.
  void SetCallbackProbe(std::function<CallbackFacts(const std::string&)> probe) { probe_ = std::move(probe); }

  // The secrets of the sessions it makes, in the order made.
  std::vector<std::string> SeedDemo();
  void SeedLarge(int clients, int topics);

  std::string NewRcvNanos();

  std::size_t NumClients() const { return clients_.size(); }
  std::size_t NumTopics() const { return topics_.size(); }

 private:
  Session& AddSession(const std::string& client, std::string publicId, int connId, std::string loginTime);
  // Adds a message to the topic's history, dropping the oldest beyond the limit.
  Topic& StoreTopic(const std::string& oid, std::string key, std::string content,
                    std::string contentMime, std::string publisher);
  std::string NewSecret();
  std::string NodeValue(std::string_view name, bool& known) const;
  std::optional<std::string> TopicValue(std::string_view query, std::optional<ServerError>& error) const;
  std::optional<std::string> ClientValue(std::string_view query, std::optional<ServerError>& error) const;
  const Session* FindPublic(const std::string& client, std::string_view publicId) const;
  Session* FindPublic(const std::string& client, std::string_view publicId);
  std::size_t NumSubscribers(const Topic& topic) const;
  std::vector<std::string> SubscriptionIds(const Topic& topic) const;
  void Index(const Subscription& sub);
  void Unindex(const Subscription& sub);
  std::map<std::string, Subscription>::iterator EraseSubscription(std::map<std::string, Subscription>::iterator it);

  std::string nodeId_;
  std::string hostName_;
  int port_ = 0;
  std::size_t historyMax_;
  std::chrono::system_clock::time_point startWall_;
  Clock::time_point start_;
  std::string startupDate_;
  std::string instanceId_;

  std::map<std::string, std::vector<std::string>> clients_;  // name -> session secrets, in login order
  std::unordered_map<std::string, std::unique_ptr<Session>> sessions_;  // by secret
  std::map<std::string, Topic> topics_;
  std::map<std::string, Subscription> subscriptions_;
  // A topic's subscriptions without a scan of every subscription: exact oids
  // are indexed, XPath subscriptions (few in practice) are matched.
  std::unordered_map<std::string, std::set<std::string>> oidSubscriptions_;
  std::map<std::string, std::string> xpathSubscriptions_;  // id -> query
  std::uint64_t nextPublicId_ = 2;
  std::uint64_t lastNanos_ = 0;
  unsigned char random_[4096];  // drawn from the kernel in bulk; each byte used once
  std::size_t randomLeft_ = 0;
  std::function<CallbackFacts(const std::string&)> probe_;
};

std::string JoinList(const std::vector<std::string>& items);
std::string LocalTimestamp(std::chrono::system_clock::time_point when);

}  // namespace ondrelxb::xbsim
