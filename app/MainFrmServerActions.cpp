#include "MainFrm.h"

// Acting on a server: publish, peek, erase, kill a session, quit.

#include <QTreeWidget>

#include <stdexcept>

#include "MainFrmShared.h"
#include "client/zvOndrelXBExpress.h"
#include "protocol/xbAccessTypes.h"
#include "qos/ZvOndrelXBInterfaces.h"
#include "qos/xbQosTypes.h"

namespace ondrelxb {

using namespace mainform;

void TMainForm::ActionQuitExecute() { close(); }

IXmlBlasterAccess& TMainForm::AccessOf(const TServerEntry& server) const {
  if (!server.client) throw std::runtime_error("Not connected!");
  server.client->CheckConnected();
  const IXmlBlasterAccessPtr access = server.client->GetAccess();
  if (!access) throw std::runtime_error("Not connected!");
  return *access;
}

QTreeWidgetItem* TMainForm::SelectedTopic(TServerPtr& server) const {
  QTreeWidgetItem* node = TrvMain->currentItem();
  server = ServerOf(node);
  return server && node->parent() == server->topics ? node : nullptr;
}

QTreeWidgetItem* TMainForm::SelectedSession(TServerPtr& server) const {
  QTreeWidgetItem* node = TrvMain->currentItem();
  server = ServerOf(node);
  return server && node->parent() != nullptr && NodeText(node->parent()) == "Sessions" ? node : nullptr;
}

void TMainForm::ActionPublishExecute() {
  TServerPtr server;
  QTreeWidgetItem* topic = SelectedTopic(server);
  if (!server) server = SelectedServer();
  if (!server || !server->client) throw std::runtime_error("Connect to a server first");
  const std::optional<TPublishRequest> request = PublishQuery ? PublishQuery(topic ? NodeText(topic) : "") : std::nullopt;
  if (!request) return;
  if (request->oid.empty()) throw std::runtime_error("A message needs the oid of its topic");
  const std::string question = "Publish " + std::to_string(request->content.size()) + " bytes to the topic \"" +
                               request->oid + "\" on " + server->status.label + "?";
  if (!Confirm || !Confirm(question)) return;
  IXmlBlasterAccess& access = AccessOf(*server);
  const IXmlConverterPtr converter = access.GetXmlConverter();
  const std::string key = converter->PublishKeyToXml(std::make_shared<TPublishKey>(request->oid));
  const std::string qos =
      request->qos.empty() ? converter->PublishQosToXml(std::make_shared<TPublishQos>()) : request->qos;
  IPublishReturnQosPtr result;
  {
    const TBusy busy(busy_, PrgBusy);
    result = access.Publish(std::make_shared<TMsgUnit>(key, request->content, qos));
  }
  if (ShowInfo) ShowInfo("Published to \"" + request->oid + "\" on " + server->status.label);
}

void TMainForm::ActionPeekExecute() {
  TServerPtr server;
  QTreeWidgetItem* topic = SelectedTopic(server);
  if (!topic) throw std::runtime_error("Select a topic to peek at");
  const std::string oid = NodeText(topic);
  IXmlBlasterAccess& access = AccessOf(*server);
  IMsgUnitListPtr units;
  {
    const TBusy busy(busy_, PrgBusy);
    units = access.Get(std::make_shared<TGetKey>(oid, false), std::make_shared<TGetQos>());
  }
  if (!units || units->GetCount() == 0) {
    if (ShowInfo) ShowInfo("The topic \"" + oid + "\" holds no message");
    return;
  }
  if (ShowContent) ShowContent(oid, units->Get(0)->GetContent());
}

void TMainForm::ActionEraseExecute() {
  TServerPtr server;
  QTreeWidgetItem* topic = SelectedTopic(server);
  if (!topic) throw std::runtime_error("Select a topic to erase");
  const std::string oid = NodeText(topic);
  const std::string question = "Erase the topic \"" + oid + "\" on " + server->status.label +
                               "? Its messages and its subscriptions are removed.";
  if (!Confirm || !Confirm(question)) return;
  IXmlBlasterAccess& access = AccessOf(*server);
  const std::uint64_t view = viewSerial_;
  {
    const TBusy busy(busy_, PrgBusy);
    access.Erase(std::make_shared<TEraseKey>(oid), std::make_shared<TEraseQos>());
  }
  // A view cleared or loaded anew, or a Del run while the request waited, took the node with it.
  if (view == viewSerial_ && server->topics->indexOfChild(topic) >= 0) delete topic;
  if (ShowInfo) ShowInfo("Erased \"" + oid + "\" on " + server->status.label);
}

void TMainForm::ActionKillSessionExecute() {
  TServerPtr server;
  QTreeWidgetItem* session = SelectedSession(server);
  if (!session) throw std::runtime_error("Select a session to kill");
  const std::string name = NodeText(session);
  const std::string question =
      "Kill the session " + name + " on " + server->status.label + "? That client is logged out.";
  if (!Confirm || !Confirm(question)) return;
  QTreeWidgetItem* sessions = session->parent();
  const std::uint64_t view = viewSerial_;
  const std::string answer = QueryValue(server->client, "client/" + name + "/?killSession");
  if (view == viewSerial_ && sessions->indexOfChild(session) >= 0) delete session;
  if (ShowInfo) ShowInfo(answer);
}

void TMainForm::ActionDeleteExecute() {
  TServerPtr server;
  if (SelectedTopic(server)) ActionEraseExecute();
  else if (SelectedSession(server)) ActionKillSessionExecute();
}

}  // namespace ondrelxb
