#include "MainFrm.h"

// The window itself: its default dialogs, the guard around every handler, errors as shown.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>

#include <stdexcept>

#include "ImageList.h"
#include "LocalAddress.h"
#include "MainFrmShared.h"
#include "client/zvOndrelXBExpress.h"
#include "qos/ZvOndrelXBInterfaces.h"

namespace ondrelxb {

using namespace mainform;

namespace {

int PortFromEnvironment() { return PortOr(EnvOr("XB_PORT", ""), TConnectSettings::kDefaultPort); }

// XB_TLS=1 with XB_CA, XB_CERT, XB_KEY (PEM files) start the connection dialog with TLS.
void TlsFromEnvironment(TConnectSettings& settings) {
  settings.tls = EnvOr("XB_TLS", "") == "1";
  if (settings.tls) {
    settings.caFile = EnvOr("XB_CA", "");
    settings.certFile = EnvOr("XB_CERT", "");
    settings.keyFile = EnvOr("XB_KEY", "");
  }
}

}  // namespace

// Dialogs and questions sit in replaceable function members, which their users test for being
// empty. The order of creation matters: the actions take icons from ImageList1,
// CreateServerActions adds to the menu bar made by CreateActions, and the tree in CreateControls
// takes ActionDelete.
TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  ConnectionQuery = [this](const TConnectRequest& request) -> std::optional<TConnectSettings> {
    TConnectDialog dialog(request, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Settings();
  };
  ShowError = [this](const std::string& message) {
    QMessageBox::critical(this, QCoreApplication::applicationName(), ToQString(message));
  };
  ProposeAddress = [] { return EnvOr("XB_HOST", LocalIPv4Address()); };
  PassWord = [] { return EnvOr("XB_PASSWORD", ""); };
  Confirm = [this](const std::string& question) {
    // Cancel is the default button, so pressing Enter by habit does not agree to an erase or a
    // kill.
    return QMessageBox::question(this, QCoreApplication::applicationName(), ToQString(question),
                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
  };
  PublishQuery = [this](const std::string& oid) -> std::optional<TPublishRequest> {
    TPublishDialog dialog(oid, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Request();
  };
  ShowContent = [this](const std::string& oid, const std::string& content) {
    TContentDialog dialog(oid, content, this);
    dialog.exec();
  };
  ShowInfo = [this](const std::string& message) {
    QMessageBox::information(this, QCoreApplication::applicationName(), ToQString(message));
  };
  serverPort_ = PortFromEnvironment();
  TlsFromEnvironment(login_);

  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Ondrel XB Client - Brenvo Demo Application"));
  ImageList1 = new TImageList(this);
  CreateActions();
  CreateServerActions();
  CreateControls();
  // Room for the tree and a wide value column on today's screens, never more than the screen.
  QSize size(1200, 780);
  // Nine tenths of the free screen area caps the size, and the floor of 753 by 535 is applied
  // last. A free area of 1280 by 720 gives 1152 by 648, which replaces 1200 by 780.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10).expandedTo(QSize(753, 535));
  resize(size);
  move(0, 0);
  FormCreate();
}

TMainForm::~TMainForm() {
  // A connection that ends while the window goes must not call back into it.
  for (const TServerPtr& server : servers_)
    if (server->client) server->client->SetOnConnectionLost(nullptr);
  FormDestroy();
}

// The window takes ownership. Without a store the connection dialog gets no recent servers and
// RememberServer writes nothing.
void TMainForm::SetSettingsStore(std::unique_ptr<QSettings> store) { settings_ = std::move(store); }

// Wraps the handlers because an exception must not leave a slot and pass through Qt's event loop.
// TSuperseded is not derived from std::exception and ends without a message, since a newer action
// has taken over.
void TMainForm::RunGuarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const TSuperseded&) {
  } catch (const std::exception& e) {
    if (ShowError) ShowError(ShownError(e.what()));
  } catch (...) {
    if (ShowError) ShowError("Unknown error");
  }
}

// Removes passwords from a message before it is shown or kept as a status reason. Several servers
// can be logged in with different passwords, and a text may quote one of another server, so the
// known ones are taken in turn; the comparisons spare a second pass for an equal password.
std::string TMainForm::ShownError(std::string message) const {
  // The login's password and the one the next login would send.
  const std::string used = client_ ? client_->GetOptionsConnect()->GetPassWord() : std::string();
  message = RedactLoginSecrets(std::move(message), used);
  const std::string next = PassWord ? PassWord() : std::string();
  if (next != used) message = RedactLoginSecrets(std::move(message), next);
  // Every other server's login, and the one typed for the next.
  for (const TServerPtr& server : servers_) {
    if (!server->client || server->client == client_) continue;
    const std::string other = server->client->GetOptionsConnect()->GetPassWord();
    if (other != used && other != next) message = RedactLoginSecrets(std::move(message), other);
  }
  if (dialogPassword_ && *dialogPassword_ != used && *dialogPassword_ != next)
    message = RedactLoginSecrets(std::move(message), *dialogPassword_);
  return message;
}

void TMainForm::FormCreate() { PgcMain->setCurrentWidget(TabSheet1); }

void TMainForm::FormDestroy() {}

void TMainForm::ActionManager1Update() {}

}  // namespace ondrelxb
