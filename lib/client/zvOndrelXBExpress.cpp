/*
 * Switches a client between logged in and logged out. SetActive copies the option objects into a
 * fresh QoS and hands it to Connect or Disconnect of the base class, so an option changed
 * afterwards counts only at the next switch. Host, port and destination setters call
 * CheckNotConnected first, which throws while connected.
 */
#include "client/zvOndrelXBExpress.h"

#include <algorithm>
#include <stdexcept>

#include "qos/xbQosTypes.h"

namespace ondrelxb {

TOptionsConnect::TOptionsConnect(TComponent* owner) : TComponent(owner) {
  SetName("OptionsConnect");
  SetSubComponent(true);
}

TOptionsDisconnect::TOptionsDisconnect(TComponent* owner) : TComponent(owner) {
  SetName("OptionsDisconnect");
  SetSubComponent(true);
}

TOptionsPublish::TOptionsPublish(TOndrelXBExpressBase* owner) : TComponent(owner), client_(owner) {
  SetName("OptionsPublish");
  SetSubComponent(true);
  // Calls back into client_ through the setter; this works while TOndrelXBExpress is still being
  // constructed because its base class is complete by then.
  SetDestinationType(dtExact);
}

void TOptionsPublish::SetDestinationName(const std::string& value) {
  if (client_ != nullptr) client_->CheckNotConnected();
  // all_of is true for an empty string, so that is refused too. The cast keeps UTF-8 bytes from
  // counting as blank: 0xC3 compares as 195, not as -61 where char is signed.
  const bool blank = std::all_of(value.begin(), value.end(),
                                 [](char c) { return static_cast<unsigned char>(c) <= ' '; });
  if (blank) throw std::runtime_error("Destination name may not be empty");
  destinationName_ = value;
}

void TOptionsPublish::SetDestinationType(TDestinationType value) {
  if (client_ != nullptr) client_->CheckNotConnected();
  destinationType_ = value;
}

TOptionsSubscribe::TOptionsSubscribe(TComponent* owner) : TComponent(owner) {
  SetName("OptionsSubscribe");
  SetSubComponent(true);
}

TOndrelXBExpress::TOndrelXBExpress(TComponent* owner)
    : TOndrelXBExpressBase(owner),
      optionsConnect_(new TOptionsConnect(this)),
      optionsDisconnect_(new TOptionsDisconnect(this)),
      optionsPublish_(new TOptionsPublish(this)),
      optionsSubscribe_(new TOptionsSubscribe(this)) {}

void TOndrelXBExpress::SetHost(const std::string& host) {
  CheckNotConnected();
  StoreHost(host);
}

void TOndrelXBExpress::SetPort(int port) {
  CheckNotConnected();
  StorePort(port);
}

void TOndrelXBExpress::SetActive(bool active) {
  if (active && GetDesigning()) throw std::runtime_error("Runtime only");
  if (active == active_) return;
  // Set before the call, so a failed login leaves active_ true: another SetActive(true) returns
  // early until SetActive(false) has reset it.
  active_ = active;
  if (active) {
    const TOptionsConnect& options = *optionsConnect_;
    auto qos = std::make_shared<TConnectQos>(options.GetUserName(), options.GetPassWord());
    qos->SetPersistent(options.GetPersistent());
    qos->SetSessionName(options.GetSessionName());
    qos->SetSessionTimeOut(options.GetSessionTimeOut());
    qos->SetMaxSessions(options.GetMaxSessions());
    Connect(qos);
  } else {
    auto qos = std::make_shared<TDisconnectQos>();
    qos->SetClearSessions(optionsDisconnect_->GetClearSessions());
    qos->SetDeleteSubjectQueue(optionsDisconnect_->GetDeleteSubjectQueue());
    Disconnect(qos);
  }
}

}  // namespace ondrelxb
