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

QTreeWidgetItem* TMainForm::FindNode(const TServerEntry& server, TPickKind kind, const std::string& name) const {
  if (kind == TPickKind::topic) {
    for (int i = 0; server.topics && i < server.topics->childCount(); ++i)
      if (NodeText(server.topics->child(i)) == name) return server.topics->child(i);
    return nullptr;
  }
  for (int c = 0; server.clients && c < server.clients->childCount(); ++c) {
    const QTreeWidgetItem* client = server.clients->child(c);
    for (int s = 0; s < client->childCount(); ++s) {
      const QTreeWidgetItem* sessions = client->child(s);
      for (int i = 0; i < sessions->childCount(); ++i)
        if (NodeText(sessions->child(i)) == name) return sessions->child(i);
    }
  }
  return nullptr;
}

TMainForm::TTarget TMainForm::PickedTarget(TPickKind kind) const {
  TServerPtr server;
  QTreeWidgetItem* node = kind == TPickKind::topic ? SelectedTopic(server) : SelectedSession(server);
  const TPick console = ConsoleSelection ? ConsoleSelection(kind) : TPick{};
  if (console.server && (console.focusedLast || !node))
    return {console.server, console.name, FindNode(*console.server, kind, console.name)};
  if (node) return {server, NodeText(node), node};
  return {};
}

void TMainForm::ActionPublishExecute() {
  TTarget topic = PickedTarget(TPickKind::topic);
  TServerPtr server = topic.server ? topic.server : SelectedServer();
  if (!server || !server->client) throw std::runtime_error("Connect to a server first");
  const std::optional<TPublishRequest> request = PublishQuery ? PublishQuery(topic.name) : std::nullopt;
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
  const TTarget topic = PickedTarget(TPickKind::topic);
  if (!topic.server) throw std::runtime_error("Select a topic to peek at");
  IXmlBlasterAccess& access = AccessOf(*topic.server);
  IMsgUnitListPtr units;
  {
    const TBusy busy(busy_, PrgBusy);
    units = access.Get(std::make_shared<TGetKey>(topic.name, false), std::make_shared<TGetQos>());
  }
  if (!units || units->GetCount() == 0) {
    if (ShowInfo) ShowInfo("The topic \"" + topic.name + "\" holds no message");
    return;
  }
  if (ShowContent) ShowContent(topic.name, units->Get(0)->GetContent());
}

void TMainForm::ActionEraseExecute() {
  const TTarget topic = PickedTarget(TPickKind::topic);
  if (!topic.server) throw std::runtime_error("Select a topic to erase");
  ErasePicked(topic);
}

void TMainForm::ErasePicked(const TTarget& topic) {
  const TServerPtr& server = topic.server;
  const std::string question = "Erase the topic \"" + topic.name + "\" on " + server->status.label +
                               "? Its messages and its subscriptions are removed.";
  if (!Confirm || !Confirm(question)) return;
  IXmlBlasterAccess& access = AccessOf(*server);
  const std::uint64_t view = viewSerial_;
  {
    const TBusy busy(busy_, PrgBusy);
    access.Erase(std::make_shared<TEraseKey>(topic.name), std::make_shared<TEraseQos>());
  }
  // Found again by name: the question and the request ran the window's events, and a refresh,
  // a new view or a second Del may have taken (and deleted) the node picked.
  if (view == viewSerial_) delete FindNode(*server, TPickKind::topic, topic.name);
  if (ShowInfo) ShowInfo("Erased \"" + topic.name + "\" on " + server->status.label);
}

void TMainForm::ActionKillSessionExecute() {
  const TTarget session = PickedTarget(TPickKind::session);
  if (!session.server) throw std::runtime_error("Select a session to kill");
  KillPicked(session);
}

void TMainForm::KillPicked(const TTarget& session) {
  const TServerPtr& server = session.server;
  const std::string question =
      "Kill the session " + session.name + " on " + server->status.label + "? That client is logged out.";
  if (!Confirm || !Confirm(question)) return;
  const std::uint64_t view = viewSerial_;
  const std::string answer = QueryValue(server->client, "client/" + session.name + "/?killSession");
  if (view == viewSerial_) delete FindNode(*server, TPickKind::session, session.name);
  if (ShowInfo) ShowInfo(answer);
}

void TMainForm::ActionDeleteExecute() {
  // The topic or session of the console's table shown when it had the focus last (nothing
  // on its other tables), else the tree's node.
  for (const TPickKind kind : {TPickKind::topic, TPickKind::session}) {
    const TPick pick = ConsoleSelection ? ConsoleSelection(kind) : TPick{};
    if (!pick.consoleLast) break;
    if (!pick.server || !pick.focusedLast) continue;
    const TTarget target{pick.server, pick.name, FindNode(*pick.server, kind, pick.name)};
    kind == TPickKind::topic ? ErasePicked(target) : KillPicked(target);
    return;
  }
  if (ConsoleSelection && ConsoleSelection(TPickKind::topic).consoleLast) return;
  TServerPtr server;
  if (QTreeWidgetItem* topic = SelectedTopic(server)) ErasePicked({server, NodeText(topic), topic});
  else if (QTreeWidgetItem* session = SelectedSession(server)) KillPicked({server, NodeText(session), session});
}

}  // namespace ondrelxb
