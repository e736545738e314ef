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
std::string ConnectReplyQos(std::string_view securityEcho, std::string_view nodeId, std::string_view sessionName,
                            std::string_view secretId, long long timeoutMs, int maxSessions);
std::string PublishReplyQos(const Topic& topic);
std::string SubscribeReplyQos(std::string_view subscriptionId);
std::string EraseReplyQos(std::string_view oid);
// The key of an administrative answer; query is the oid after "__cmd:".
std::string AdminReplyKey(std::string_view query);
// Empty subscriptionId: a get's answer or a point-to-point update.
std::string UpdateQos(const Topic& topic, std::string_view subscriptionId);
// The server's dump of a topic: its settings, stores, stored message and subscriptions.
std::string TopicXml(const Topic& topic, std::string_view nodeId, const std::vector<std::string>& subscriptionIds);

}  // namespace ondrelxb::xbsim
