#pragma once

#include <QMainWindow>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/AdminView.h"
#include "connect/ActionDialogs.h"
#include "connect/ConnectDialog.h"
#include "connect/ServerState.h"

class QAction;
class QLabel;
class QProgressBar;
class QSettings;
class QMenu;
class QMenuBar;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ondrelxb {

class TOndrelXBExpress;
class IXmlBlasterAccess;
class TImageList;

// The administration browser's main window.
class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  using TClient = std::shared_ptr<TOndrelXBExpress>;
  // Item data role holding a tree node's image-list index.
  static constexpr int kImageIndexRole = Qt::UserRole + 1;

  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // The connection dialog that Register shows: its title and address prompt are the one-line
  // register dialog's, its fields start with the registered settings; nullopt on Cancel.
  std::function<std::optional<TConnectSettings>(const TConnectRequest&)> ConnectionQuery;
  // The standard error display.
  std::function<void(const std::string& message)> ShowError;
  // The address the Register dialog proposes: $XB_HOST, else the machine's first IPv4 address.
  std::function<std::string()> ProposeAddress;
  // The login password: $XB_PASSWORD, read at each Connect and kept nowhere here.
  std::function<std::string()> PassWord;
  // Called with every new client component before its settings are made.
  std::function<void(TOndrelXBExpress&)> ClientCreated;

  // Acting on a server. Confirm asks before anything is sent; false sends nothing.
  std::function<bool(const std::string& question)> Confirm;
  std::function<std::optional<TPublishRequest>(const std::string& oid)> PublishQuery;
  std::function<void(const std::string& oid, const std::string& content)> ShowContent;
  std::function<void(const std::string& message)> ShowInfo;

  // One login's server and what the window shows of it.
  struct TServerEntry {
    TClient client;
    std::string host;
    int port = 0;
    QTreeWidgetItem* node = nullptr;
    QTreeWidgetItem* clients = nullptr;
    QTreeWidgetItem* topics = nullptr;
    QTreeWidgetItem* subscriptions = nullptr;
    TServerStatus status;
    bool loaded = false;
    std::vector<std::pair<QString, QString>> nodeRows;  // the node grid of the last load
    std::uint64_t reconnectSerial = 0;  // every loss, Connect and Disconnect: older retries end
    bool reloadPending = false;         // back after a loss while another server was shown
  };
  using TServerPtr = std::shared_ptr<TServerEntry>;

  // A topic or session picked in the console, on the server the console shows.
  enum class TPickKind { topic, session };
  struct TPick {
    TServerPtr server;    // none: nothing of that kind picked
    std::string name;     // a topic's oid, a session's "client/id"
    bool consoleLast = false;  // the console had the focus after the tree, whatever is picked
    bool focusedLast = false;  // and shows this kind's table
  };
  std::function<TPick(TPickKind)> ConsoleSelection;

  // Recent servers go here (never a password); without a store nothing is remembered.
  void SetSettingsStore(std::unique_ptr<QSettings> store);
  QSettings* GetSettingsStore() const { return settings_.get(); }
  // The login settings of the next Connect (the password not included).
  const TConnectSettings& GetLoginSettings() const { return login_; }
  const std::vector<TServerPtr>& GetServers() const { return servers_; }
  // The server of the selected node, else the one of the last Connect.
  TServerPtr SelectedServer() const;
  TServerPtr ServerOf(const QTreeWidgetItem* node) const;
  // A list read anew for the server of that client: its group's nodes follow it, those
  // that went are deleted with what was below them, new ones come at the end.
  void UpdateList(const void* client, TAdminListKind kind, const std::vector<std::string>& items);
  // The text the status bar shows now.
  QString StatusBarText() const;
  bool Busy() const { return busy_ > 0; }

  // TCP port of every new login ($XB_PORT, else 7607).
  int GetServerPort() const { return serverPort_; }
  void SetServerPort(int port) { serverPort_ = port; }
  const std::string& GetServerAddress() const { return serverAddress_; }
  TClient GetClient() const { return client_; }

  // Handlers; the actions call them through RunGuarded.
  void FormCreate();
  void FormDestroy();
  void ActionConnectExecute();
  void ActionDisconnectExecute();
  void ActionRegisterExecute();
  void ActionUnregisterExecute();
  void ActionManager1Update();
  void TrvMainClick();
  void ActionQuitExecute();
  void ActionPublishExecute();
  void ActionPeekExecute();
  void ActionEraseExecute();
  void ActionKillSessionExecute();
  void ActionDeleteExecute();

  // Runs a handler; an error escaping it goes to ShowError and the window goes on.
  void RunGuarded(const std::function<void()>& handler);

  std::string QueryValue(const TClient& client, std::string_view query);
  std::string AddNodeRow(const TClient& client, std::string_view caption, std::string_view query);
  std::string AddSessionRow(const TClient& client, std::string_view caption, std::string_view query);
  std::string AddTopicRow(const TClient& client, std::string_view caption, std::string_view query);

 signals:
  // The selection moved, or a server's state changed: what the console follows may differ.
  void ShownServerChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  // E&xport: the exports the docks offer, in the menu bar.
  void CreateExportMenu();
  void CreateActions();
  QTableWidget* CreateGrid(QWidget* page, const QString& name);
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const std::string& text, int image);
  void AddNodes(QTreeWidgetItem* parent, const std::string& list, int image);
  void SetConnectMark(bool on);
  // An error text as the error box may show it: no password in it.
  std::string ShownError(std::string message) const;
  void LoadServerView(const TServerPtr& server);
  void ClearServerView(const TServerPtr& server);
  void DisconnectServer(const TServerPtr& server);
  TServerPtr FindServer(const std::string& host, int port) const;
  void ServerLost(const std::weak_ptr<TServerEntry>& server, const std::string& reason);
  // A lost server is logged in again with a new component, after a growing wait, until
  // it is back, refuses the login, or the user disconnects or connects it anew.
  void ScheduleReconnect(const TServerPtr& server);
  void Reconnect(const std::weak_ptr<TServerEntry>& server, std::uint64_t serial);
  // The view of a server back after a loss, in its place in the tree.
  void ReloadServerView(const TServerPtr& server);
  // A view loaded before, brought up to date where it stands: its node values, its lists
  // as a refresh changes them, the sessions shown under clients dropped.
  void RefreshServerView(const TServerPtr& server);
  void ShowServerState(const TServerEntry& server);
  void StateChanged();
  // The picked topic or session: the tree's, or the console's when it had the focus last
  // or the tree has none; node is the tree's node of it when there is one.
  struct TTarget {
    TServerPtr server;
    std::string name;
    QTreeWidgetItem* node = nullptr;
  };
  TTarget PickedTarget(TPickKind kind) const;
  QTreeWidgetItem* FindNode(const TServerEntry& server, TPickKind kind, const std::string& name) const;
  void UpdateStatus();
  void SelectionChanged();
  void ShowNodeRows(const TServerEntry& server);
  QString NodeLabel(const TServerEntry& server) const;
  // The selected node when it is a topic (or a session) of a connected server.
  QTreeWidgetItem* SelectedTopic(TServerPtr& server) const;
  QTreeWidgetItem* SelectedSession(TServerPtr& server) const;
  void ErasePicked(const TTarget& topic);
  void KillPicked(const TTarget& session);
  IXmlBlasterAccess& AccessOf(const TServerEntry& server) const;
  void RememberServer(const TServerEntry& server);
  void CreateServerActions();
  void LoadSessions(const TClient& client, QTreeWidgetItem* clientNode);
  void FillSessionGrid(const TClient& client, const std::string& session);
  void FillTopicGrid(const TClient& client, const std::string& topic);

  // A value for a grid row; ends the running fill when the serial moved meanwhile,
  // i.e. a handler run inside the wait rebuilt what this one was filling.
  std::string QueryFor(const TClient& client, std::string_view query, const std::uint64_t& serial,
                       std::uint64_t expected);
  std::string AddRow(QTableWidget* grid, const TClient& client, std::string_view caption, std::string_view query,
                     const std::uint64_t& serial, std::uint64_t expected);
  // The same for several rows, their queries in flight together.
  std::vector<TQueryAnswer> QueryAllFor(const TClient& client, const std::vector<std::string>& queries,
                                        const std::uint64_t& serial, std::uint64_t expected);
  // The row of one answer; a failed answer raises its error instead, as AddRow does.
  std::string AddAnsweredRow(QTableWidget* grid, std::string_view caption, const TQueryAnswer& answer);
  // The time a query took since start, on every connected server of that client.
  void NoteRoundTrip(const TClient& client, std::chrono::steady_clock::time_point start);

  TImageList* ImageList1 = nullptr;
  QObject* ActionManager1 = nullptr;
  QMenuBar* ActionMainMenuBar1 = nullptr;
  QToolBar* ActionToolBar1 = nullptr;
  QAction* ActionConnect = nullptr;
  QAction* ActionDisconnect = nullptr;
  QAction* ActionRegister = nullptr;
  QAction* ActionUnregister = nullptr;
  QAction* ActionQuit = nullptr;
  QAction* ActionPublish = nullptr;
  QAction* ActionPeek = nullptr;
  QAction* ActionErase = nullptr;
  QAction* ActionKillSession = nullptr;
  QAction* ActionDelete = nullptr;
  QLabel* LblServerState = nullptr;
  QProgressBar* PrgBusy = nullptr;
  QWidget* Panel1 = nullptr;
  QTreeWidget* TrvMain = nullptr;
  QSplitter* Splitter1 = nullptr;
  QTabWidget* PgcMain = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* TbsSession = nullptr;
  QWidget* TbsTopic = nullptr;
  QTableWidget* SgrNode = nullptr;
  QTableWidget* SgrSession = nullptr;
  QTableWidget* SgrTopic = nullptr;
  QStatusBar* StatusBar1 = nullptr;

  TClient client_;
  std::string serverAddress_;
  int serverPort_ = 7607;
  TConnectSettings login_;            // user, session and TLS files of the next Connect
  std::optional<std::string> dialogPassword_;  // typed in the dialog; memory only
  std::vector<TServerPtr> servers_;
  TServerPtr current_;                // of the last Connect
  const TServerEntry* shownNodeRows_ = nullptr;
  std::unique_ptr<QSettings> settings_;
  int busy_ = 0;
  int loadsRunning_ = 0;

  bool connectMark_ = false;
  std::uint64_t actionSerial_ = 0;  // every Connect and Disconnect
  std::uint64_t viewSerial_ = 0;    // every server load and clearing
  std::uint64_t sessionSerial_ = 0;
  std::uint64_t topicSerial_ = 0;
};

}  // namespace ondrelxb
