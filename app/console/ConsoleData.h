#pragma once

// What the console shows of a server, loaded through any blocking get. Qt-free.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "admin/AdminView.h"

namespace ondrelxb {

// A value as the server gave it; na when the server does not know the property
// (raw then holds the server's reason).
struct ConsoleValue {
  std::string raw;
  bool na = false;
};

// A server's refusal (user.illegalArgument for an unknown property) or an empty
// answer becomes n/a; a lost connection, a time-out and the like escape.
ConsoleValue QueryOrNa(const AdminGet& get, std::string_view query);

inline constexpr std::array<std::string_view, 8> kLiveNodeQueries{
    "?serverTimestamp", "?usedMem", "?totalMem", "?maxMem", "?freeMem", "?numTopics", "?numSubscriptions",
    "?numClients"};

// After "client/NAME/SESSIONID/".
inline constexpr std::array<std::string_view, 12> kLiveSessionQueries{
    "?connectionState", "?loginDate", "?uptime", "?cbQueueNumMsgs", "?cbQueueMaxMsgs", "?pingRoundTripDelay",
    "?numPublish", "?numGet", "?numSubscribe", "?numUnSubscribe", "?numErase", "?numUpdate"};
inline constexpr std::size_t kSessionPropertyCount = kLiveSessionQueries.size();

struct ConsoleSession {
  std::string client;
  std::string id;  // the public session id
  std::array<ConsoleValue, kSessionPropertyCount> values;  // in kLiveSessionQueries order
  std::string Name() const { return client + "/" + id; }
};

struct ConsoleClient {
  std::string name;
  ConsoleValue numSessions;
};

struct ConsoleTopic {
  std::string oid;
  ConsoleValue subscribers;
  ConsoleValue history;
  std::string xml;
};

struct ConsoleSnapshot {
  TAdminView view;  // the document of the JSON export
  std::array<ConsoleValue, kLiveNodeQueries.size()> node;
  std::vector<ConsoleClient> clients;
  std::vector<ConsoleSession> sessions;
  std::vector<ConsoleTopic> topics;
};

ConsoleSnapshot LoadConsole(const AdminGet& get, std::string host);
std::array<ConsoleValue, kLiveNodeQueries.size()> LoadNodeValues(const AdminGet& get);
void RefreshSession(const AdminGet& get, ConsoleSession& session);
void RefreshTopic(const AdminGet& get, ConsoleTopic& topic);
// Carries refreshed values into the export document.
void PatchView(TAdminView& view, const ConsoleSession& session);

// The index of a session property in ConsoleSession::values.
std::size_t SessionIndex(std::string_view query);

}  // namespace ondrelxb
