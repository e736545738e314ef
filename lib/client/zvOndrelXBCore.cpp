#include "client/zvOndrelXBCore.h"

#include <algorithm>
#include <stdexcept>

#include "log/ZvLogFactory.h"
#include "qos/ZvXmlConverter.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {

IXmlBlasterAccessPtr NewProtocolHandler();  // zvOndrelXBHandler.cpp
void ApplyConnectTimeout(IXmlBlasterAccess& access, int milliseconds);  // zvOndrelXBHandler.cpp

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) {
    owner_->components_.push_back(this);
    designing_ = owner_->designing_;
  }
}

TComponent::~TComponent() {
  // Newest first, as each child unlinks itself while it goes.
  while (!components_.empty()) {
    TComponent* child = components_.back();
    components_.pop_back();
    child->owner_ = nullptr;
    delete child;
  }
  if (owner_ != nullptr) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

TComponent* TComponent::GetComponent(int index) const {
  if (index < 0 || index >= GetComponentCount()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
  return components_[static_cast<std::size_t>(index)];
}

void TComponent::SetDesigning(bool designing) {
  designing_ = designing;
  for (TComponent* child : components_) child->SetDesigning(designing);
}

namespace {

constexpr std::string_view kMask = "***";

void MaskEvery(std::string& message, std::string_view secret) {
  if (secret.empty()) return;
  for (std::size_t pos = message.find(secret); pos != std::string::npos;
       pos = message.find(secret, pos + kMask.size())) {
    message.replace(pos, secret.size(), kMask);
  }
}

// What stands between each open and the next close (or the end) becomes the mask.
void MaskBetween(std::string& message, std::string_view open, std::string_view close) {
  for (std::size_t pos = message.find(open); pos != std::string::npos;
       pos = message.find(open, pos + open.size() + kMask.size())) {
    const std::size_t begin = pos + open.size();
    const std::size_t end = std::min(message.find(close, begin), message.size());
    message.replace(begin, end - begin, kMask);
  }
}

}  // namespace

std::string RedactLoginSecrets(std::string message, const std::string& password) {
  // The server may echo the login's security section, password included.
  static constexpr std::string_view kOpen = "<securityService";
  static constexpr std::string_view kClose = "</securityService>";
  for (std::size_t pos = message.find(kOpen); pos != std::string::npos;
       pos = message.find(kOpen, pos + kOpen.size())) {
    const std::size_t close = message.find(kClose, pos);
    const std::size_t end = close == std::string::npos ? message.size() : close + kClose.size();
    message.replace(pos, end - pos, std::string(kOpen) + ">" + std::string(kMask) + std::string(kClose));
  }
  // The password element alone, as sent or quoted escaped.
  MaskBetween(message, "<passwd>", "</passwd>");
  MaskBetween(message, "&lt;passwd&gt;", "&lt;/passwd&gt;");
  // The password as typed and as it travels.
  MaskEvery(message, XmlEscapedText(password));
  MaskEvery(message, password);
  return message;
}

TOndrelXBExpressBase::TOndrelXBExpressBase(TComponent* owner)
    : TComponent(owner),
      logger_(TLogFactory::GetLogger("TOndrelXBExpressBase")),
      accessFactory_(NewProtocolHandler) {}

TOndrelXBExpressBase::~TOndrelXBExpressBase() = default;

void TOndrelXBExpressBase::CheckConnected() const {
  if (!connected_) throw NotConnectedError("Not connected!");
}

void TOndrelXBExpressBase::CheckNotConnected() const {
  if (GetConnected()) throw std::runtime_error("Already connected!");
}

bool TOndrelXBExpressBase::GetConnected() const {
  return connected_ && !(access_ && !access_->GetConnectionLostReason().empty());
}

void TOndrelXBExpressBase::SetOnPing(TPingEvent event) {
  onPing_ = std::move(event);
  if (access_) access_->SetOnPing(onPing_);
}

void TOndrelXBExpressBase::SetOnUpdate(TUpdateEvent event) {
  onUpdate_ = std::move(event);
  if (access_) access_->SetOnUpdate(onUpdate_);
}

void TOndrelXBExpressBase::SetOnConnectionLost(TConnectionLostEvent event) {
  onConnectionLost_ = std::move(event);
  if (access_) access_->SetOnConnectionLost(onConnectionLost_);
}

void TOndrelXBExpressBase::SetAccessFactory(TAccessFactory factory) {
  accessFactory_ = factory ? std::move(factory) : TAccessFactory(NewProtocolHandler);
}

// Each operation works on its own reference to the handler: a handler run while it
// waits may log in again, which replaces access_.
void TOndrelXBExpressBase::Connect(const IConnectQosPtr& qos) {
  CheckNotConnected();
  const std::string sessionName = qos->GetSessionName();
  if (sessionName.empty()) throw std::runtime_error("SessionName is empty");
  logger_->Debug("Connect with host " + host_ + ":" + std::to_string(port_));
  logger_->Debug("SessionName: " + sessionName);
  connected_ = false;  // a lost login being replaced
  IConnectReturnQosPtr returnQos;
  try {
    const IXmlBlasterAccessPtr access = accessFactory_();
    access_ = access;
    access->SetHost(host_);
    access->SetPort(port_);
    ApplyConnectTimeout(*access, connectTimeoutMs_);
    access->SetOnPing(onPing_);
    access->SetOnUpdate(onUpdate_);
    access->SetOnConnectionLost(onConnectionLost_);
    auto callback = std::make_shared<TCallbackAddress>();
    callback->SetAddress("socket://" + host_ + ":" + std::to_string(port_));
    qos->AddCallbackAddress(callback);
    logger_->Debug("Callback " + callback->GetAddress());
    returnQos = access->Connect(qos);
    if (access != access_) return;  // a newer login replaced this one meanwhile
  } catch (const std::exception& e) {
    logger_->Error("TOndrelXBExpressBase.Connect: " + RedactLoginSecrets(e.what(), qos->GetPassWord()));
    throw;
  }
  sessionId_ = returnQos ? returnQos->GetSessionId() : std::string();
  connected_ = true;
}

void TOndrelXBExpressBase::Disconnect(const IDisconnectQosPtr& qos) {
  CheckConnected();
  logger_->Debug("Disconnect");
  connected_ = false;
  const IXmlBlasterAccessPtr access = access_;
  access->Disconnect(qos);
}

IMsgUnitListPtr TOndrelXBExpressBase::Get(const IGetKeyPtr& key, const IGetQosPtr& qos) {
  CheckConnected();
  if (logger_->IsEnabled(llDebug)) logger_->Debug("Get messages for topic \"" + key->GetOid() + "\"");
  const IXmlBlasterAccessPtr access = access_;
  return access->Get(key, qos);
}

}  // namespace ondrelxb
