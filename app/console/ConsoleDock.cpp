#include "console/ConsoleDock.h"

#include <QApplication>
#include <QDockWidget>

#include <memory>

#include "MainFrm.h"
#include "admin/AdminAccess.h"
#include "client/zvOndrelXBExpress.h"
#include "console/ConsolePane.h"

namespace ondrelxb {

namespace {

QString Caption(const TMainForm::TServerPtr& server) {
  if (!server || server->status.label.empty()) return QObject::tr("Console");
  QString caption = QObject::tr("Console - Server: %1").arg(QString::fromStdString(server->status.label));
  if (server->status.state == ssLost && server->status.reconnectAttempt > 0) caption += QObject::tr(" (reconnecting)");
  else if (server->status.state != ssConnected) caption += QObject::tr(" (not connected)");
  return caption;
}

}  // namespace

QDockWidget* AttachConsole(TMainForm& form) {
  auto* dock = new QDockWidget(QObject::tr("Console"), &form);
  dock->setObjectName("ConsoleDock");
  auto* pane = new ConsolePane(dock);
  dock->setWidget(pane);
  pane->Source = [&form] {
    const TMainForm::TServerPtr server = form.SelectedServer();
    const TMainForm::TClient client = server ? server->client : nullptr;
    if (!client) return ConsoleSource{};
    if (!client->GetConnected()) {
      // Away while it reconnects: the view and its charts wait for it.
      if (server->status.state == ssLost && server->status.reconnectAttempt > 0)
        return ConsoleSource{{}, client->GetHost(), client.get(), {}, server.get()};
      return ConsoleSource{};
    }
    return ConsoleSource{
        AdminGetOver([client](const IGetKeyPtr& key, const IGetQosPtr& qos) { return client->Get(key, qos); }),
        // The client's own host: the registered address may already be the next one's.
        client->GetHost(), client.get(),
        AdminGetAsyncOver([client](const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done) {
          client->GetAsync(key, qos, std::move(done));
        }),
        server.get()};
  };

  pane->ListRead = [&form](const void* client, TAdminListKind kind, const std::vector<std::string>& items) {
    form.UpdateList(client, kind, items);
  };

  // The console follows the server shown in the tree at once, not at its next tick.
  auto shown = std::make_shared<const void*>(nullptr);
  QObject::connect(&form, &TMainForm::ShownServerChanged, pane, [&form, dock, pane, shown] {
    const TMainForm::TServerPtr server = form.SelectedServer();
    dock->setWindowTitle(Caption(server));
    const void* client = server && server->client && server->client->GetConnected() ? server->client.get() : nullptr;
    if (client == *shown) return;
    *shown = client;
    pane->RefreshNow();
  });

  // Which of the two the user worked in last decides whose selection the actions take.
  auto consoleLast = std::make_shared<bool>(false);
  QObject::connect(qApp, &QApplication::focusChanged, pane, [pane, consoleLast](QWidget*, QWidget* now) {
    if (now == nullptr) return;
    if (pane->isAncestorOf(now)) *consoleLast = true;
    else if (now->objectName() == QLatin1String("TrvMain")) *consoleLast = false;
  });
  form.ConsoleSelection = [&form, pane, consoleLast](TMainForm::TPickKind kind) {
    const ConsolePane::Table table =
        kind == TMainForm::TPickKind::topic ? ConsolePane::kTopics : ConsolePane::kSessions;
    const QString key = pane->SelectedKey(table);
    TMainForm::TPick none;
    none.consoleLast = *consoleLast;
    if (key.isEmpty() || pane->Identity() == nullptr) return none;
    for (const TMainForm::TServerPtr& server : form.GetServers()) {
      if (server->client.get() != pane->Identity()) continue;
      return TMainForm::TPick{server, key.toStdString(), *consoleLast, *consoleLast && pane->ShownTable() == table};
    }
    return none;
  };
  form.addDockWidget(Qt::BottomDockWidgetArea, dock);
  return dock;
}

// Null when no pane is docked; the pane's constructor sets this name.
ConsolePane* ConsoleOf(const TMainForm& form) { return form.findChild<ConsolePane*>("ConsolePane"); }

}  // namespace ondrelxb
