#include "explorer/ExplorerDock.h"

#include <QDockWidget>

#include "MainFrm.h"
#include "client/zvOndrelXBExpress.h"
#include "explorer/ExplorerPane.h"

namespace ondrelxb {

QDockWidget* AttachExplorer(TMainForm& form) {
  auto* dock = new QDockWidget(QObject::tr("Topic explorer"), &form);
  dock->setObjectName("ExplorerDock");
  auto* pane = new explorer::ExplorerPane(dock);
  dock->setWidget(pane);
  // Its own login to the selected server, with the window's login settings.
  pane->Source = [&form]() -> std::optional<xb::Options> {
    const TMainForm::TServerPtr server = form.SelectedServer();
    if (!server || !server->client || !server->client->GetConnected()) return std::nullopt;
    const TConnectSettings& login = form.GetLoginSettings();
    xb::Options o;
    o.host = server->host;
    o.port = static_cast<std::uint16_t>(server->port);
    o.user = login.user;
    o.session_name = login.session;
    o.password = form.PassWord ? form.PassWord() : std::string();
    o.tls = {.enabled = login.tls, .ca_file = login.caFile, .cert_file = login.certFile, .key_file = login.keyFile};
    return o;
  };
  form.addDockWidget(Qt::BottomDockWidgetArea, dock);
  if (auto* console = form.findChild<QDockWidget*>("ConsoleDock")) form.tabifyDockWidget(console, dock);
  return dock;
}

explorer::ExplorerPane* ExplorerOf(const TMainForm& form) {
  return form.findChild<explorer::ExplorerPane*>("ExplorerPane");
}

}  // namespace ondrelxb
