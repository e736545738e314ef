#pragma once

#include <chrono>
#include <map>
#include <string>

namespace xb {

// One message as the server delivered it (to a subscription or as a get result).
// A plain value: copy it, keep it, hand it to other threads.
struct Message {
  std::string topic;            // the key's oid
  std::string content;          // bytes, NUL included
  std::string sender;           // the publisher's login name, when the server says
  std::string subscription_id;  // empty for get results
  // When the server received the message; the local arrival time when it does not say.
  std::chrono::system_clock::time_point received;
  std::string key_xml;  // the key and QoS texts as the server sent them
  std::string qos_xml;
  // "OK" for a message; "ERASED" when the topic was erased (the content then names the
  // topic, and such a notice reaches the topic's handlers like any message), "EXPIRED", ...
  std::string state = "OK";
  std::string content_type;  // the key's content type, empty when not given
  int priority = 5;          // 0 (lowest) .. 9 (highest)
  bool persistent = false;
  // The stored message a new subscription delivers first, not a new publish.
  bool initial = false;
  int redelivered = 0;  // how often the server delivered it before without success
  std::map<std::string, std::string> properties;  // client properties

  bool erased() const noexcept { return state == "ERASED"; }
};

// The server's answer to a publish.
struct PublishReceipt {
  std::string topic;  // the topic published to
  std::string state;  // "OK" unless the server says otherwise
  std::string state_info;
  // When the server received the message, to the nanosecond; the epoch when the reply
  // carries no time.
  std::chrono::system_clock::time_point received;
  std::string qos_xml;  // the return QoS text as the server sent it
};

// The server's answer for one topic an erase removed.
struct EraseReceipt {
  std::string topic;    // the erased topic's oid, when the server says
  std::string qos_xml;  // the return QoS text as the server sent it
};

}  // namespace xb
