#include "console/ConsoleDock.h"

#include <QDockWidget>

#include "MainFrm.h"
#include "admin/AdminAccess.h"
#include "client/zvOndrelXBExpress.h"
#include "console/ConsolePane.h"

namespace ondrelxb {

QDockWidget* AttachConsole(TMainForm& form) {
  auto* dock = new QDockWidget(QObject::tr("Console"), &form);
  dock->setObjectName("ConsoleDock");
  auto* pane = new ConsolePane(dock);
  dock->setWidget(pane);
  pane->Source = [&form] {
    const TMainForm::TClient client = form.GetClient();
    if (!client || !client->GetConnected()) return ConsoleSource{};
    return ConsoleSource{
        AdminGetOver([client](const IGetKeyPtr& key, const IGetQosPtr& qos) { return client->Get(key, qos); }),
        // The client's own host: the registered address may already be the next one's.
        client->GetHost(), client.get(),
        AdminGetAsyncOver([client](const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done) {
          client->GetAsync(key, qos, std::move(done));
        })};
  };
  form.addDockWidget(Qt::BottomDockWidgetArea, dock);
  return dock;
}

ConsolePane* ConsoleOf(const TMainForm& form) { return form.findChild<ConsolePane*>("ConsolePane"); }

}  // namespace ondrelxb
