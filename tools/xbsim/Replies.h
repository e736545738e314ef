#pragma once

// The XML texts the simulator answers with, one builder each.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Model.h"

namespace ondrelxb::xbsim {

inline constexpr std::string_view kOkQos = "<qos><state id='OK'/></qos>";

std::string KeyXml(std::string_view oid);
std::string KeyXml(std::string_view oid, std::string_view contentMime);

// securityEcho: the connect QoS's securityService element as it came.
// reconnected: the login took up a session that was kept for it.
std::string ConnectReplyQos(std::string_view securityEcho, std::string_view nodeId, std::string_view sessionName,
                            std::string_view secretId, long long timeoutMs, int maxSessions, bool reconnected);
std::string PublishReplyQos(const Topic& topic);
std::string SubscribeReplyQos(std::string_view subscriptionId);
std::string EraseReplyQos(std::string_view oid);
// The key of an administrative answer; query is the oid after "__cmd:".
std::string AdminReplyKey(std::string_view query);
// Empty subscriptionId: a get's answer. initial: a stored message a new subscription gets.
std::string UpdateQos(const Message& message, std::string_view subscriptionId, bool initial = false);
// What a subscriber of an erased topic is told; its content is ErasedContent.
std::string ErasedQos(std::string_view sender, std::string_view subscriptionId, std::string_view rcvNanos);
std::string ErasedContent(std::string_view nodeId, std::string_view oid);
// The callback queue's mark of an update as it is sent: index 0 of the size queued then.
void MarkQueue(std::string& qos, std::size_t size);
// The server's dump of a topic: its settings, stores, stored messages and subscriptions.
std::string TopicXml(const Topic& topic, std::string_view nodeId, std::size_t historyMax,
                     const std::vector<std::string>& subscriptionIds);

}  // namespace ondrelxb::xbsim
