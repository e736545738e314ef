#include "client/zvOndrelXBCore.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "log/ZvLogFactory.h"
#include "protocol/xbSocket.h"
#include "qos/ZvXmlConverter.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {

namespace {
// The protocol handler a client component logs in with.
IXmlBlasterAccessPtr NewProtocolHandler() { return std::make_shared<TxbProtocolHandlerIndy>(); }
}  // namespace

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

// A credential part of a text: an open tag (name without its closing bracket), the
// tag as it is written back around the mask, and the close tag.
struct TSecretPart {
  std::string_view open;
  std::string_view openTag;
  std::string_view close;
  bool escaped;
};

constexpr TSecretPart kSecretParts[] = {
    {"<securityService", "<securityService>", "</securityService>", false},
    {"&lt;securityService", "&lt;securityService&gt;", "&lt;/securityService&gt;", true},
    {"<passwd", "<passwd>", "</passwd>", false},
    {"&lt;passwd", "&lt;passwd&gt;", "&lt;/passwd&gt;", true},
};

// The open name must end there, so "<passwdHint>" is no password element.
bool EndsTagName(std::string_view text, std::size_t pos, bool escaped) {
  if (pos >= text.size()) return true;
  const char c = text[pos];
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || (escaped && c == '&');
}

// The end of an empty element's tag ("<passwd/>") whose attributes start at pos, or
// 0 when the tag opens an element. Such tags are short; a longer one counts as open.
std::size_t SelfClosingEnd(std::string_view text, std::size_t pos, bool escaped) {
  const std::string_view tagEnd = escaped ? "&gt;" : ">";
  const std::string_view tagOpen = escaped ? "&lt;" : "<";
  const std::string_view window = text.substr(pos, 256);
  const std::size_t end = window.find(tagEnd);
  if (end == std::string_view::npos || end == 0 || window[end - 1] != '/') return 0;
  if (window.substr(0, end).find(tagOpen) != std::string_view::npos) return 0;
  return pos + end + tagEnd.size();
}

// Where the part's open tag next stands at or after from.
std::size_t FindOpenTag(std::string_view text, const TSecretPart& part, std::size_t from) {
  for (std::size_t p = text.find(part.open, from); p != std::string_view::npos; p = text.find(part.open, p + 1)) {
    if (EndsTagName(text, p + part.open.size(), part.escaped)) return p;
  }
  return std::string_view::npos;
}

// Every credential part becomes its open tag, the mask and its close tag; a part
// without its close tag is masked to the end. Linear in the text's length, however
// many parts it holds.
std::string MaskSecretParts(std::string_view text) {
  constexpr std::size_t kParts = std::size(kSecretParts);
  std::size_t next[kParts];
  for (std::size_t i = 0; i < kParts; ++i) next[i] = FindOpenTag(text, kSecretParts[i], 0);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t first = 0;
    for (std::size_t i = 0; i < kParts; ++i) {
      if (next[i] < pos) next[i] = FindOpenTag(text, kSecretParts[i], pos);
      if (next[i] < next[first]) first = i;
    }
    const std::size_t at = next[first];
    if (at == std::string_view::npos) break;
    const TSecretPart& part = kSecretParts[first];
    const std::size_t afterName = at + part.open.size();
    if (const std::size_t selfClosing = SelfClosingEnd(text, afterName, part.escaped); selfClosing != 0) {
      // An empty element carries no secret.
      out.append(text, pos, selfClosing - pos);
      pos = selfClosing;
      continue;
    }
    out.append(text, pos, at - pos);
    out += part.openTag;
    out += kMask;
    const std::size_t close = text.find(part.close, afterName);
    if (close == std::string_view::npos) return out;
    out += part.close;
    pos = close + part.close.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string DecodeXmlEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool decoded = false;
    if (text[i] == '&') {
      for (const auto& [entity, ch] : kEntities) {
        if (text.substr(i, entity.size()) == entity) {
          out += ch;
          i += entity.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += text[i++];
  }
  return out;
}

// Escapes only what XML text must: how a server may write back what it read.
std::string EscapeXmlTextMinimal(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The password as typed, as it travels, as the server read it, and as the server
// may quote either of those in XML of its own.
std::vector<std::string> PasswordForms(const std::string& password) {
  const std::string sent = XmlEscapedText(password);
  const std::string read = DecodeXmlEntities(sent);
  std::vector<std::string> forms{password, sent, read, EscapeXmlTextMinimal(read), XmlEscapedText(sent)};
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  forms.erase(std::remove(forms.begin(), forms.end(), std::string()), forms.end());
  return forms;
}

// Our own "Error: (N) " in front of a server's text.
std::size_t ErrorNumberPrefixLength(std::string_view message) {
  static constexpr std::string_view kHead = "Error: (";
  if (message.substr(0, kHead.size()) != kHead) return 0;
  std::size_t pos = kHead.size();
  if (pos < message.size() && message[pos] == '-') ++pos;
  const std::size_t digits = pos;
  while (pos < message.size() && message[pos] >= '0' && message[pos] <= '9') ++pos;
  if (pos == digits || message.substr(pos, 2) != ") ") return 0;
  return pos + 2;
}

}  // namespace

std::string RedactLoginSecrets(std::string message, const std::string& password) {
  // Masking each occurrence of a short password would garble the text and show
  // where the password stands; mask the credential parts only, and withhold a text
  // that still holds the password anywhere else.
  const std::size_t prefix = ErrorNumberPrefixLength(message);
  std::string text = MaskSecretParts(std::string_view(message).substr(prefix));
  if (!password.empty()) {
    for (const std::string& form : PasswordForms(password)) {
      if (text.find(form) != std::string::npos) {
        text = std::string(kPasswordWithheld);
        break;
      }
    }
  }
  message.resize(prefix);
  return message + text;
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
  if (!connected_) return false;
  const IXmlBlasterAccessPtr access = GetAccess();
  return !(access && !access->GetConnectionLostReason().empty());
}

IXmlBlasterAccessPtr TOndrelXBExpressBase::GetAccess() const {
  std::lock_guard lock(accessMutex_);
  return access_;
}

void TOndrelXBExpressBase::SetAccess(IXmlBlasterAccessPtr access) {
  {
    std::lock_guard lock(accessMutex_);
    access_.swap(access);
  }
}

void TOndrelXBExpressBase::SetOnPing(TPingEvent event) {
  onPing_ = std::move(event);
  if (const IXmlBlasterAccessPtr access = GetAccess()) access->SetOnPing(onPing_);
}

void TOndrelXBExpressBase::SetOnUpdate(TUpdateEvent event) {
  onUpdate_ = std::move(event);
  if (const IXmlBlasterAccessPtr access = GetAccess()) access->SetOnUpdate(onUpdate_);
}

void TOndrelXBExpressBase::SetOnConnectionLost(TConnectionLostEvent event) {
  onConnectionLost_ = std::move(event);
  if (const IXmlBlasterAccessPtr access = GetAccess()) access->SetOnConnectionLost(onConnectionLost_);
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
    SetAccess(access);
    access->SetHost(host_);
    access->SetPort(port_);
    access->SetConnectTimeout(connectTimeoutMs_);
    access->SetTls(tls_);
    access->SetOnPing(onPing_);
    access->SetOnUpdate(onUpdate_);
    access->SetOnConnectionLost(onConnectionLost_);
    access->SetMaxInFlight(maxInFlight_);
    auto callback = std::make_shared<TCallbackAddress>();
    callback->SetAddress("socket://" + host_ + ":" + std::to_string(port_));
    qos->AddCallbackAddress(callback);
    logger_->Debug("Callback " + callback->GetAddress());
    returnQos = access->Connect(qos);
    if (access != GetAccess()) return;  // a newer login replaced this one meanwhile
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
  const IXmlBlasterAccessPtr access = GetAccess();
  access->Disconnect(qos);
}

IMsgUnitListPtr TOndrelXBExpressBase::Get(const IGetKeyPtr& key, const IGetQosPtr& qos) {
  CheckConnected();
  if (logger_->IsEnabled(llDebug)) logger_->Debug("Get messages for topic \"" + key->GetOid() + "\"");
  const IXmlBlasterAccessPtr access = GetAccess();
  return access->Get(key, qos);
}

namespace {

// Gives done NotConnectedError unless logged in; true when it did.
template <class T>
bool RefusedUnlessConnected(const TOndrelXBExpressBase& component, const TAsyncDone<T>& done,
                            const ILoggingPtr& logger) {
  try {
    component.CheckConnected();
    return false;
  } catch (...) {
    RunCompletion(done, TAsyncResult<T>::Failure(std::current_exception()),
                  [&logger](const std::string& text) { logger->Error("Completion failed: " + text); });
    return true;
  }
}

}  // namespace

void TOndrelXBExpressBase::GetAsync(const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done) {
  if (RefusedUnlessConnected(*this, done, logger_)) return;
  if (logger_->IsEnabled(llDebug)) logger_->Debug("Get messages for topic \"" + key->GetOid() + "\"");
  GetAccess()->GetAsync(key, qos, std::move(done));
}

void TOndrelXBExpressBase::EraseAsync(const IEraseKeyPtr& key, const IEraseQosPtr& qos,
                                      TAsyncDone<IMsgUnitListPtr> done) {
  if (RefusedUnlessConnected(*this, done, logger_)) return;
  GetAccess()->EraseAsync(key, qos, std::move(done));
}

void TOndrelXBExpressBase::PublishAsync(const IMsgUnitPtr& msgUnit, TAsyncDone<IPublishReturnQosPtr> done) {
  if (RefusedUnlessConnected(*this, done, logger_)) return;
  GetAccess()->PublishAsync(msgUnit, std::move(done));
}

void TOndrelXBExpressBase::SubscribeAsync(const ISubscribeKeyPtr& key, const ISubscribeQosPtr& qos,
                                          TAsyncDone<ISubscribeReturnQosPtr> done) {
  if (RefusedUnlessConnected(*this, done, logger_)) return;
  GetAccess()->SubscribeAsync(key, qos, std::move(done));
}

void TOndrelXBExpressBase::UnSubscribeAsync(const IUnSubscribeKeyPtr& key,
                                            TAsyncDone<TUnSubscribeReturnQosList> done) {
  if (RefusedUnlessConnected(*this, done, logger_)) return;
  GetAccess()->UnSubscribeAsync(key, std::move(done));
}

TRequestHandle<IMsgUnitListPtr> TOndrelXBExpressBase::GetAsync(const IGetKeyPtr& key, const IGetQosPtr& qos) {
  TRequestHandle<IMsgUnitListPtr> handle;
  GetAsync(key, qos, handle.Completion());
  return handle;
}

TRequestHandle<IPublishReturnQosPtr> TOndrelXBExpressBase::PublishAsync(const IMsgUnitPtr& msgUnit) {
  TRequestHandle<IPublishReturnQosPtr> handle;
  PublishAsync(msgUnit, handle.Completion());
  return handle;
}

void TOndrelXBExpressBase::SetMaxInFlight(int count) {
  maxInFlight_ = count;
  if (const IXmlBlasterAccessPtr access = GetAccess()) access->SetMaxInFlight(count);
}

}  // namespace ondrelxb
