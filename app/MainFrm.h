#pragma once

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QAction;
class QMenu;
class QMenuBar;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ondrelxb {

class TOndrelXBExpress;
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

  // The modal one-line input dialog: title, prompt, prefilled text; nullopt on Cancel.
  std::function<std::optional<std::string>(const std::string&, const std::string&, const std::string&)> InputQuery;
  // The standard error display.
  std::function<void(const std::string& message)> ShowError;
  // The address the Register dialog proposes: $XB_HOST, else the machine's first IPv4 address.
  std::function<std::string()> ProposeAddress;
  // The login password: $XB_PASSWORD, read at each Connect and kept nowhere here.
  std::function<std::string()> PassWord;
  // Called with every new client component before its settings are made.
  std::function<void(TOndrelXBExpress&)> ClientCreated;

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

  // Runs a handler; an error escaping it goes to ShowError and the window goes on.
  void RunGuarded(const std::function<void()>& handler);

  std::string QueryValue(const TClient& client, std::string_view query);
  std::string AddNodeRow(const TClient& client, std::string_view caption, std::string_view query);
  std::string AddSessionRow(const TClient& client, std::string_view caption, std::string_view query);
  std::string AddTopicRow(const TClient& client, std::string_view caption, std::string_view query);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void CreateActions();
  QTableWidget* CreateGrid(QWidget* page, const QString& name);
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const std::string& text, int image);
  void AddNodes(QTreeWidgetItem* parent, const std::string& list, int image);
  void SetConnectMark(bool on);
  // An error text as the error box may show it: no password in it.
  std::string ShownError(std::string message) const;
  void LoadServerView(const TClient& client);
  void ClearServerView();
  void LoadSessions(const TClient& client, QTreeWidgetItem* clientNode);
  void FillSessionGrid(const TClient& client, const std::string& session);
  void FillTopicGrid(const TClient& client, const std::string& topic);

  // A value for a grid row; ends the running fill when the serial moved meanwhile,
  // i.e. a handler run inside the wait rebuilt what this one was filling.
  std::string QueryFor(const TClient& client, std::string_view query, const std::uint64_t& serial,
                       std::uint64_t expected);
  std::string AddRow(QTableWidget* grid, const TClient& client, std::string_view caption, std::string_view query,
                     const std::uint64_t& serial, std::uint64_t expected);

  TImageList* ImageList1 = nullptr;
  QObject* ActionManager1 = nullptr;
  QMenuBar* ActionMainMenuBar1 = nullptr;
  QToolBar* ActionToolBar1 = nullptr;
  QAction* ActionConnect = nullptr;
  QAction* ActionDisconnect = nullptr;
  QAction* ActionRegister = nullptr;
  QAction* ActionUnregister = nullptr;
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
  QTreeWidgetItem* serverNode_ = nullptr;
  QTreeWidgetItem* clientsNode_ = nullptr;
  QTreeWidgetItem* topicsNode_ = nullptr;
  QTreeWidgetItem* subscriptionsNode_ = nullptr;
  std::string serverAddress_;
  int serverPort_ = 7607;

  bool connectMark_ = false;
  std::uint64_t actionSerial_ = 0;  // every Connect and Disconnect
  std::uint64_t viewSerial_ = 0;    // every server load and clearing
  std::uint64_t sessionSerial_ = 0;
  std::uint64_t topicSerial_ = 0;
};

}  // namespace ondrelxb
