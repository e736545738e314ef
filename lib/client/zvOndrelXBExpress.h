#pragma once

#include <cstdint>
#include <string>

#include "client/zvOndrelXBCore.h"

namespace ondrelxb {

enum TDestinationType : std::uint8_t { dtExact = 0, dtXPATH = 1 };

class TOndrelXBExpress;

// Login settings, read into a connect QoS when the owner is switched on.
class TOptionsConnect : public TComponent {
 public:
  explicit TOptionsConnect(TComponent* owner);

  bool GetAllowPeerToPeer() const noexcept { return allowPeerToPeer_; }
  void SetAllowPeerToPeer(bool value) noexcept { allowPeerToPeer_ = value; }
  bool GetClearSessions() const noexcept { return clearSessions_; }
  void SetClearSessions(bool value) noexcept { clearSessions_ = value; }
  int GetMaxSessions() const noexcept { return maxSessions_; }
  void SetMaxSessions(int value) noexcept { maxSessions_ = value; }
  std::string GetPassWord() const { return passWord_; }
  void SetPassWord(const std::string& value) { passWord_ = value; }
  bool GetPersistent() const noexcept { return persistent_; }
  void SetPersistent(bool value) noexcept { persistent_ = value; }
  std::string GetSessionName() const { return sessionName_; }
  void SetSessionName(const std::string& value) { sessionName_ = value; }
  int GetSessionTimeOut() const noexcept { return sessionTimeOut_; }
  void SetSessionTimeOut(int value) noexcept { sessionTimeOut_ = value; }
  std::string GetUserName() const { return userName_; }
  void SetUserName(const std::string& value) { userName_ = value; }

 private:
  bool allowPeerToPeer_ = true;
  std::string sessionName_;
  int sessionTimeOut_ = 86400000;
  std::string passWord_;
  std::string userName_;
  int maxSessions_ = 10;
  bool persistent_ = false;
  bool clearSessions_ = false;
};

// Logout settings, read into a disconnect QoS when the owner is switched off.
class TOptionsDisconnect : public TComponent {
 public:
  explicit TOptionsDisconnect(TComponent* owner);

  bool GetClearSessions() const noexcept { return clearSessions_; }
  void SetClearSessions(bool value) noexcept { clearSessions_ = value; }
  bool GetDeleteSubjectQueue() const noexcept { return deleteSubjectQueue_; }
  void SetDeleteSubjectQueue(bool value) noexcept { deleteSubjectQueue_ = value; }

 private:
  bool clearSessions_ = false;
  bool deleteSubjectQueue_ = false;
};

// Publish settings; stored only. Writes are refused while the owner is connected.
class TOptionsPublish : public TComponent {
 public:
  explicit TOptionsPublish(TOndrelXBExpressBase* owner);

  std::string GetDestinationName() const { return destinationName_; }
  void SetDestinationName(const std::string& value);  // "Destination name may not be empty"
  TDestinationType GetDestinationType() const noexcept { return destinationType_; }
  void SetDestinationType(TDestinationType value);

 private:
  TOndrelXBExpressBase* client_;
  TDestinationType destinationType_ = dtExact;
  std::string destinationName_;
};

// Subscribe settings; none yet.
class TOptionsSubscribe : public TComponent {
 public:
  explicit TOptionsSubscribe(TComponent* owner);
};

// The client component: server address, options and the on/off switch.
class TOndrelXBExpress : public TOndrelXBExpressBase {
 public:
  explicit TOndrelXBExpress(TComponent* owner = nullptr);

  std::string GetAboutXB() const { return aboutXB_; }
  void SetHost(const std::string& host);  // "Already connected!"
  void SetPort(int port);  // "Already connected!"

  bool GetActive() const noexcept { return active_; }
  // True logs in, false logs out; the value is kept even when that fails.
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  TOptionsConnect* GetOptionsConnect() const noexcept { return optionsConnect_; }
  TOptionsDisconnect* GetOptionsDisconnect() const noexcept { return optionsDisconnect_; }
  TOptionsPublish* GetOptionsPublish() const noexcept { return optionsPublish_; }
  TOptionsSubscribe* GetOptionsSubscribe() const noexcept { return optionsSubscribe_; }

 private:
  std::string aboutXB_ = "1.0";
  bool active_ = false;
  // Owned through the component base.
  TOptionsConnect* optionsConnect_;
  TOptionsDisconnect* optionsDisconnect_;
  TOptionsPublish* optionsPublish_;
  TOptionsSubscribe* optionsSubscribe_;
};

}  // namespace ondrelxb
