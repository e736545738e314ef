// What the protocol layer returns, as this layer's types; every failure as an xb::error.
#include <pugixml.hpp>

#include <cmath>
#include <new>

#include "client/zvOndrelXBCore.h"
#include "platform/Errors.h"
#include "qos/xbQosTypes.h"
#include "xb/detail.h"

namespace xb::detail {

namespace {

// Nanoseconds since 1970 as a time point; the epoch when absent or unreadable.
std::chrono::system_clock::time_point FromNanos(const pugi::xml_node& stamp) {
  const long long value = stamp.attribute("nanos").as_llong(0);
  if (value <= 0) return {};
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(value)));
}

// Days since 1899-12-30 (UTC) to a time point, to the millisecond.
std::chrono::system_clock::time_point FromDayCount(double days) {
  if (days == 0) return {};
  const auto millis = std::chrono::milliseconds(std::llround((days - 25569.0) * 86400000.0));
  return std::chrono::system_clock::time_point(millis);
}

}  // namespace

Message ToMessage(std::string key, std::string content, std::string qos) {
  Message m;
  m.received = std::chrono::system_clock::now();
  pugi::xml_document doc;
  if (doc.load_buffer(key.data(), key.size())) m.topic = doc.document_element().attribute("oid").as_string();
  if (doc.load_buffer(qos.data(), qos.size())) {
    const pugi::xml_node root = doc.document_element();
    m.sender = root.child("sender").text().as_string();
    m.subscription_id = root.child("subscribe").attribute("id").as_string();
    if (const auto stamp = FromNanos(root.child("rcvTimestamp")); stamp != decltype(stamp){}) m.received = stamp;
  }
  m.key_xml = std::move(key);
  m.content = std::move(content);
  m.qos_xml = std::move(qos);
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

// From the return QoS text itself: the parsed form keeps the time only to the millisecond.
PublishReceipt ToReceipt(std::string_view topic, std::string qos) {
  PublishReceipt receipt;
  receipt.topic = std::string(topic);
  pugi::xml_document doc;
  if (doc.load_buffer(qos.data(), qos.size())) {
    const pugi::xml_node root = doc.document_element();
    receipt.state = root.child("state").attribute("id").as_string();
    receipt.state_info = root.child("state").attribute("info").as_string();
    receipt.received = FromNanos(root.child("rcvTimestamp"));
  }
  if (receipt.state.empty()) receipt.state = "OK";
  receipt.qos_xml = std::move(qos);
  return receipt;
}

PublishReceipt ToReceipt(std::string_view topic, const ox::IPublishReturnQosPtr& reply) {
  PublishReceipt receipt;
  receipt.topic = std::string(topic);
  if (reply) {
    receipt.state = reply->GetState();
    receipt.state_info = reply->GetStateInfo();
    receipt.received = FromDayCount(reply->GetRcvTimestamp());
  }
  if (receipt.state.empty()) receipt.state = "OK";
  return receipt;
}

// The library counts its waits in int milliseconds: a longer one is as long as it can count.
int WaitMs(ms wait) {
  return static_cast<int>(std::clamp<ms::rep>(wait.count(), 1, std::numeric_limits<int>::max()));
}

void Require(bool condition, const std::string& what) {
  if (!condition) throw error(errc::bad_argument, what);
}

}  // namespace xb::detail
