#include "MainFrm.h"

// Register, Connect and Disconnect, and a server lost on its own.

#include <QAction>
#include <QSettings>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>

#include <stdexcept>

#include "MainFrmShared.h"
#include "client/zvOndrelXBExpress.h"
#include "connect/RecentServers.h"
#include "protocol/xbAccessTypes.h"
#include "qos/ZvOndrelXBInterfaces.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {

using namespace mainform;

void TMainForm::SetConnectMark(bool on) {
  connectMark_ = on;
  ActionConnect->setChecked(on);
}

void TMainForm::ActionUnregisterExecute() {}

void TMainForm::ActionRegisterExecute() {
  const std::string proposal = ProposeAddress ? ProposeAddress() : std::string();
  TConnectRequest request{"Register xmlBlaster Connection", "IP Address", login_, {}, true};
  request.settings.host = proposal;
  request.settings.port = serverPort_;
  request.settings.password = PassWord ? PassWord() : std::string();
  if (settings_) request.recent = TRecentServers(*settings_).List();
  request.named = ReadServersFile(ServersFilePath()).servers;
  const std::optional<TConnectSettings> answer = ConnectionQuery ? ConnectionQuery(request) : std::nullopt;
  if (!answer) {
    serverAddress_ = proposal;
    return;
  }
  // "host:port" typed into the address field wins over the port field.
  const TServerAddress address = ParseServerAddress(answer->host, answer->port);
  if (!address.error.empty()) throw std::runtime_error(address.error);
  serverAddress_ = address.host;
  serverPort_ = address.port;
  login_ = *answer;
  login_.host = address.host;
  login_.port = address.port;
  login_.password.clear();
  // The password typed now is for the logins to come; a changed setting is read again.
  if (answer->password != request.settings.password) dialogPassword_ = answer->password;
  else dialogPassword_.reset();
}

TMainForm::TServerPtr TMainForm::FindServer(const std::string& host, int port) const {
  for (const TServerPtr& server : servers_)
    if (server->host == host && server->port == port) return server;
  return nullptr;
}

void TMainForm::ActionConnectExecute() {
  // Only the handlers set the check mark; undo the toggle the trigger itself made.
  SetConnectMark(connectMark_);
  // Connect to a server already shown logs it out and in again; another address is added beside.
  if (const TServerPtr same = FindServer(serverAddress_, serverPort_)) DisconnectServer(same);
  if (serverAddress_.empty()) ActionRegisterExecute();
  const std::uint64_t action = ++actionSerial_;
  const TClient client = std::make_shared<TOndrelXBExpress>();
  TServerPtr server = FindServer(serverAddress_, serverPort_);
  if (!server) {
    server = std::make_shared<TServerEntry>();
    server->host = serverAddress_;
    server->port = serverPort_;
    server->status.label = ServerLabel(server->host, server->port);
    servers_.push_back(server);
  } else if (server->client) {
    server->client->SetOnConnectionLost(nullptr);
  }
  server->client = client;
  ++server->reconnectSerial;
  server->reloadPending = false;
  server->status.state = ssConnecting;
  server->status.reason.clear();
  server->status.roundTripMs = -1;
  server->status.reconnectAttempt = 0;
  current_ = server;
  client_ = client;
  UpdateStatus();
  if (ClientCreated) ClientCreated(*client);
  const std::weak_ptr<TServerEntry> weak = server;
  client->SetOnConnectionLost([this, weak](const std::string& reason) { ServerLost(weak, reason); });
  try {
    TOptionsConnect* options = client->GetOptionsConnect();
    options->SetSessionName(login_.session);
    client->SetHost(serverAddress_);
    client->SetPort(serverPort_);
    client->SetTls(TTlsSettings{login_.tls, login_.caFile, login_.certFile, login_.keyFile});
    options->SetUserName(login_.user);
    options->SetPassWord(dialogPassword_ ? *dialogPassword_ : PassWord ? PassWord() : std::string());
    {
      const TBusy busy(busy_, PrgBusy);
      client->Open();
    }
    if (action != actionSerial_) {
      // A Disconnect ran during the login and switched this component off; do not keep
      // a session the window no longer shows.
      if (client->GetConnected()) client->Disconnect(std::make_shared<TDisconnectQos>());
      throw TSuperseded();
    }
    server->status.state = ssConnected;
    StateChanged();
    RememberServer(*server);
    LoadServerView(server);
  } catch (const TSuperseded&) {
    throw;
  } catch (const std::exception& e) {
    if (server->client == client && !client->GetConnected() && server->status.state != ssLost) {
      server->status.state = ssDisconnected;
      server->status.reason = ShownError(e.what());
      UpdateStatus();
    }
    if (action == actionSerial_) SetConnectMark(true);
    throw;
  }
  SetConnectMark(true);
}

void TMainForm::ActionDisconnectExecute() {
  const TServerPtr server = SelectedServer();
  if (server) {
    DisconnectServer(server);
    return;
  }
  ++actionSerial_;
  SetConnectMark(false);
}

void TMainForm::DisconnectServer(const TServerPtr& server) {
  const std::uint64_t action = ++actionSerial_;
  ++server->reconnectSerial;  // no retry after the user's disconnect
  server->status.reconnectAttempt = 0;
  server->reloadPending = false;
  try {
    if (const TClient client = server->client) {
      client->SetOnConnectionLost(nullptr);
      client->Close();
    }
    server->status.state = ssDisconnected;
    server->status.reason.clear();
    ClearServerView(server);
  } catch (...) {
    if (server->status.state == ssConnecting) server->status.state = ssDisconnected;
    StateChanged();
    if (action == actionSerial_) SetConnectMark(false);
    throw;
  }
  StateChanged();
  if (action == actionSerial_) SetConnectMark(false);
}

void TMainForm::RememberServer(const TServerEntry& server) {
  if (!settings_ || server.host.empty()) return;
  TConnectSettings remembered = login_;
  remembered.host = server.host;
  remembered.port = server.port;
  remembered.password.clear();
  TRecentServers(*settings_).Remember(remembered);
}

void TMainForm::StateChanged() {
  UpdateStatus();
  emit ShownServerChanged();
}

void TMainForm::ShowServerState(const TServerEntry& server) {
  if (!server.node) return;
  if (server.status.state == ssLost)
    server.node->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
  else
    server.node->setData(0, Qt::ForegroundRole, QVariant());
  server.node->setToolTip(0, ToQString(server.status.state == ssLost ? ondrelxb::StatusText(server.status)
                                                                       : server.status.label));
}

void TMainForm::ServerLost(const std::weak_ptr<TServerEntry>& weak, const std::string& reason) {
  const TServerPtr server = weak.lock();
  if (!server) return;
  server->status.state = ssLost;
  server->status.reason = ShownError(reason);
  server->status.reconnectAttempt = 0;
  ScheduleReconnect(server);
}

void TMainForm::ScheduleReconnect(const TServerPtr& server) {
  const int attempt = ++server->status.reconnectAttempt;
  const std::uint64_t serial = ++server->reconnectSerial;
  ShowServerState(*server);
  StateChanged();
  const std::weak_ptr<TServerEntry> weak = server;
  QTimer::singleShot(ReconnectDelayMs(attempt), this, [this, weak, serial] {
    try {
      Reconnect(weak, serial);
    } catch (const std::exception&) {
      // Only the logout of a login nobody wants any more can fail here.
    }
  });
}

void TMainForm::Reconnect(const std::weak_ptr<TServerEntry>& weak, std::uint64_t serial) {
  const TServerPtr server = weak.lock();
  if (!server || server->reconnectSerial != serial || server->status.state != ssLost || !server->client) return;
  const TClient lost = server->client;
  const TClient client = std::make_shared<TOndrelXBExpress>();
  if (ClientCreated) ClientCreated(*client);
  // The lost login's settings, its password included: a new login, not a resumed one.
  const TOptionsConnect* was = lost->GetOptionsConnect();
  TOptionsConnect* options = client->GetOptionsConnect();
  options->SetSessionName(was->GetSessionName());
  options->SetUserName(was->GetUserName());
  options->SetPassWord(was->GetPassWord());
  client->SetHost(lost->GetHost());
  client->SetPort(lost->GetPort());
  client->SetTls(lost->GetTls());
  client->SetConnectTimeout(lost->GetConnectTimeout());
  client->SetOnConnectionLost([this, weak](const std::string& reason) { ServerLost(weak, reason); });
  const auto superseded = [&] { return server->reconnectSerial != serial || server->status.state != ssLost; };
  try {
    const TBusy busy(busy_, PrgBusy);
    client->Open();
  } catch (const std::exception& e) {
    client->SetOnConnectionLost(nullptr);
    if (superseded()) return;
    server->status.reason = ShownError(e.what());
    if (dynamic_cast<const LoginRefusedError*>(&e) != nullptr) {
      // The server is back but refuses this login: asking again would not change its mind.
      server->status.state = ssDisconnected;
      server->status.reconnectAttempt = 0;
      StateChanged();
      return;
    }
    ScheduleReconnect(server);
    return;
  }
  if (superseded()) {
    // The user disconnected, or connected anew, while this login waited.
    client->SetOnConnectionLost(nullptr);
    if (client->GetConnected()) client->Disconnect(std::make_shared<TDisconnectQos>());
    return;
  }
  lost->SetOnConnectionLost(nullptr);
  server->client = client;
  if (client_ == lost) client_ = client;
  server->status.state = ssConnected;
  server->status.reason.clear();
  server->status.reconnectAttempt = 0;
  server->status.roundTripMs = -1;
  ShowServerState(*server);
  // Its lists may have changed meanwhile: the view is loaded anew, now or when it is shown.
  const TServerPtr shown = ServerOf(TrvMain->currentItem());
  if (shown && shown != server) {
    server->reloadPending = true;
    StateChanged();
    return;
  }
  StateChanged();
  try {
    ReloadServerView(server);
  } catch (const TSuperseded&) {
  } catch (const std::exception& e) {
    // Not a box for what the window did by itself: a new loss is told by the status bar.
    server->status.reason = ShownError(e.what());
  }
}

void TMainForm::ReloadServerView(const TServerPtr& server) {
  server->reloadPending = false;
  if (server->node && server->loaded) {
    RefreshServerView(server);
    return;
  }
  QTreeWidgetItem* root = TrvMain->topLevelItem(0);
  const int place = server->node ? root->indexOfChild(server->node) : -1;
  ClearServerView(server);
  LoadServerView(server);
  if (place < 0 || !server->node || root->indexOfChild(server->node) == place) return;
  // Back where it was among the servers, the selection kept.
  QTreeWidgetItem* current = TrvMain->currentItem();
  const QSignalBlocker block(TrvMain);
  root->insertChild(place, root->takeChild(root->indexOfChild(server->node)));
  ExpandAll(server->node);
  TrvMain->setCurrentItem(current);
}

}  // namespace ondrelxb
