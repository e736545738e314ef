// What the protocol layer returns, as this layer's types; every failure as an xb::error.
#include <cmath>
#include <new>

#include "client/zvOndrelXBCore.h"
#include "platform/Errors.h"
#include "qos/ZvXmlConverter.h"
#include "qos/xbQosTypes.h"
#include "xb/detail.h"

namespace xb::detail {

namespace {

// The client property that marks the stored message a subscribe delivers first.
constexpr const char* kInitialMark = "__isInitialUpdate";

// Nanoseconds since 1970 as a time point; the epoch when there are none.
std::chrono::system_clock::time_point FromNanos(std::int64_t nanos) {
  if (nanos <= 0) return {};
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos)));
}

// Each thread reads with a converter of its own: the reader's updates and the callers'
// replies never wait for one another.
ox::TXmlConverter& Reader() {
  thread_local ox::TXmlConverter converter;
  return converter;
}

PublishReceipt ToReceipt(std::string_view topic, const ox::IPublishReturnQosPtr& reply, std::string qos) {
  PublishReceipt receipt;
  receipt.topic = std::string(topic);
  if (reply) {
    receipt.state = reply->GetState();
    receipt.state_info = reply->GetStateInfo();
    receipt.received = FromNanos(reply->GetRcvNanos());
  }
  if (receipt.state.empty()) receipt.state = "OK";
  receipt.qos_xml = std::move(qos);
  return receipt;
}

}  // namespace

void ReadFacts(Message& m) {
  // A key or QoS that is not XML costs only what it would have told; without a
  // subscription id, though, an update finds no handler.
  try {
    ox::TKeyFacts facts = Reader().XmlToKeyFacts(m.key_xml);
    m.topic = std::move(facts.oid);
    m.content_type = std::move(facts.contentMime);
  } catch (const std::exception&) {
  }
  try {
    const ox::IUpdateQosPtr read = Reader().XmlToMessageQos(m.qos_xml);
    m.sender = read->GetSender();
    m.subscription_id = read->GetSubscriptionId();
    if (const auto stamp = FromNanos(read->GetRcvNanos()); stamp != decltype(stamp){}) m.received = stamp;
    if (std::string state = read->GetState(); !state.empty()) m.state = std::move(state);
    m.priority = read->GetPriority();
    m.persistent = read->GetPersistent();
    m.redelivered = read->GetRedeliver();
    for (const auto& [name, value] : read->GetClientProperties()) m.properties.insert_or_assign(name, value);
    if (const auto it = m.properties.find(kInitialMark); it != m.properties.end()) m.initial = it->second == "true";
  } catch (const std::exception&) {
  }
}

Message ToMessage(std::string key, std::string content, std::string qos) {
  Message m;
  m.received = std::chrono::system_clock::now();
  m.key_xml = std::move(key);
  m.content = std::move(content);
  m.qos_xml = std::move(qos);
  ReadFacts(m);
  return m;
}

std::vector<Message> ToMessages(const ox::IMsgUnitListPtr& units) {
  std::vector<Message> out;
  if (!units) return out;
  units->Lock();
  try {
    out.reserve(static_cast<std::size_t>(units->GetCount()));
    for (int i = 0; i < units->GetCount(); ++i) {
      const ox::IMsgUnitPtr unit = units->Get(i);
      out.push_back(ToMessage(unit->GetKey(), unit->GetContent(), unit->GetQos()));
    }
  } catch (...) {
    units->Unlock();
    throw;
  }
  units->Unlock();
  return out;
}


// Every failure below this layer becomes an xb::error by its type, never by its text.
[[noreturn]] void Rethrow(std::exception_ptr failure, bool dialing) {
  try {
    std::rethrow_exception(failure);
  } catch (const error&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ox::LoginRefusedError& e) {
    throw error(errc::login_refused, e.what(), e.GetServerCode());
  } catch (const ox::ServerError& e) {
    throw error(errc::server_error, e.what(), e.GetServerCode());
  } catch (const ox::RequestTimeoutError& e) {
    throw error(errc::timeout, e.what());
  } catch (const ox::ConnectionLostError& e) {
    throw error(errc::connection_lost, e.what());
  } catch (const ox::NotConnectedError& e) {
    throw error(errc::not_connected, e.what());
  } catch (const ox::ReaderThreadRequestError& e) {
    // Only reachable through access(): a request from the old API's own event handlers.
    throw error(errc::bad_argument, e.what());
  } catch (const ox::XmlBlasterException& e) {
    throw error(errc::protocol_error, e.what());
  } catch (const ox::SocketError& e) {
    throw error(dialing ? errc::no_server : errc::connection_lost, e.what());
  } catch (const ox::ConnectionClosedError& e) {
    throw error(dialing ? errc::no_server : errc::connection_lost, e.what());
  } catch (const ox::ClosedSocketError& e) {
    throw error(dialing ? errc::no_server : errc::connection_lost, e.what());
  } catch (const std::exception& e) {
    throw error(errc::protocol_error, e.what());
  }
}

error ClosedError() { return error(errc::not_connected, "The client is closed"); }

PublishReceipt ReceiptOf(std::string_view topic, const ox::IRpcResultPtr& reply) {
  if (!reply || reply->GetCount() == 0) throw error(errc::protocol_error, "The publish reply carries no return QoS");
  std::string qos = reply->GetMsgUnit(0)->GetQos();
  if (qos.empty()) throw error(errc::protocol_error, "The publish reply carries an empty return QoS");
  ox::IPublishReturnQosPtr read;
  try {
    read = Reader().XmlToPublishOutcome(qos);
  } catch (const std::exception& e) {
    throw error(errc::protocol_error, std::string("The publish reply cannot be read: ") + e.what());
  }
  return ToReceipt(topic, read, std::move(qos));
}

std::string ErasedTopic(const std::string& qos) {
  try {
    return Reader().XmlToReturnKeyOid(qos);
  } catch (const std::exception&) {
    return {};
  }
}

// The library counts its waits in int milliseconds: a longer one is as long as it can count.
int WaitMs(ms wait) {
  return static_cast<int>(std::clamp<ms::rep>(wait.count(), 1, std::numeric_limits<int>::max()));
}

void Require(bool condition, const std::string& what) {
  if (!condition) throw error(errc::bad_argument, what);
}

}  // namespace xb::detail
