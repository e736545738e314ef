#include "ConnectDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ondrelxb {

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toUtf8().toStdString(); }

// The parent owns the returned field. The object name identifies it in code, the accessible name
// is what assistive tools read out.
QLineEdit* Edit(QWidget* parent, const char* name, const char* accessible) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromUtf8(name));
  edit->setAccessibleName(QString::fromUtf8(accessible));
  return edit;
}

}  // namespace

TConnectDialog::TConnectDialog(const TConnectRequest& request, QWidget* parent)
    : QDialog(parent), recentList_(request.recent), namedList_(request.named) {
  setObjectName(QStringLiteral("ConnectDialog"));
  setWindowTitle(Q(request.title));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);

  recent_ = new QComboBox(this);
  recent_->setObjectName(QStringLiteral("CmbRecent"));
  recent_->setAccessibleName(QStringLiteral("Recent servers"));
  recent_->addItem(QString());
  for (const TConnectSettings& s : recentList_)
    recent_->addItem(Q(ServerLabel(s.host, s.port) + "  (" + s.session + ")"));
  recent_->setEnabled(!recentList_.empty());
  form->addRow(tr("&Recent"), recent_);
  connect(recent_, &QComboBox::activated, this, [this](int index) {
    if (index >= 1 && index <= static_cast<int>(recentList_.size())) {
      Fill(recentList_[static_cast<std::size_t>(index - 1)]);
      password_->clear();
      password_->setFocus();
    }
  });

  named_ = new QComboBox(this);
  named_->setObjectName(QStringLiteral("CmbServers"));
  named_->setAccessibleName(QStringLiteral("Named servers"));
  named_->addItem(QString());
  for (const TNamedServer& s : namedList_) {
    named_->addItem(Q(s.name + "  (" + ServerLabel(s.host, s.port.value_or(TConnectSettings::kDefaultPort)) + ")"));
  }
  named_->setEnabled(!namedList_.empty());
  form->addRow(tr("&Named"), named_);
  connect(named_, &QComboBox::activated, this, [this](int index) {
    if (index < 1 || index > static_cast<int>(namedList_.size())) return;
    // What the entry leaves out stays as the fields have it.
    const TNamedServer& named = namedList_[static_cast<std::size_t>(index - 1)];
    TConnectSettings s = Settings();
    s.host = named.host;
    s.port = named.port.value_or(TConnectSettings::kDefaultPort);
    s.user = named.user.value_or(s.user);
    s.session = named.session.value_or(s.session);
    s.tls = named.tls.value_or(false);
    s.caFile = named.caFile;
    s.certFile = named.certFile;
    s.keyFile = named.keyFile;
    s.password.clear();
    Fill(s);
    password_->setFocus();
  });

  host_ = Edit(this, "EdtHost", request.prompt.c_str());
  host_->setMaxLength(255);
  host_->setPlaceholderText(QStringLiteral("host or host:port"));
  form->addRow(Q(request.prompt), host_);
  port_ = new QSpinBox(this);
  port_->setObjectName(QStringLiteral("SpnPort"));
  port_->setAccessibleName(QStringLiteral("Port"));
  port_->setRange(1, 65535);
  form->addRow(tr("&Port"), port_);
  user_ = Edit(this, "EdtUser", "User name");
  form->addRow(tr("&User"), user_);
  session_ = Edit(this, "EdtSession", "Session name");
  form->addRow(tr("&Session name"), session_);
  password_ = Edit(this, "EdtPassword", "Password");
  password_->setEchoMode(QLineEdit::Password);
  form->addRow(tr("Pass&word"), password_);

  tls_ = new QGroupBox(tr("&TLS (the server's certificate is always verified)"), this);
  tls_->setObjectName(QStringLiteral("GrpTls"));
  tls_->setAccessibleName(QStringLiteral("TLS"));
  tls_->setCheckable(true);
  auto* tlsForm = new QFormLayout(tls_);
  caFile_ = Edit(tls_, "EdtCaFile", "CA file");
  certFile_ = Edit(tls_, "EdtCertFile", "Client certificate");
  keyFile_ = Edit(tls_, "EdtKeyFile", "Client key");
  tlsForm->addRow(tr("CA file"), caFile_);
  tlsForm->addRow(tr("Client certificate"), certFile_);
  tlsForm->addRow(tr("Client key"), keyFile_);
  layout->addWidget(tls_);
  tls_->setVisible(request.offerTls);

  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("LblProblem"));
  problem_->setAccessibleName(QStringLiteral("Problem"));
  problem_->setWordWrap(true);
  problem_->hide();
  layout->addWidget(problem_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName(QStringLiteral("Buttons"));
  connect(buttons, &QDialogButtonBox::accepted, this, &TConnectDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TConnectDialog::reject);
  layout->addWidget(buttons);

  Fill(request.settings);
  setMinimumWidth(420);
  host_->setFocus();
  host_->selectAll();
}

void TConnectDialog::Fill(const TConnectSettings& s) {
  host_->setText(Q(s.host));
  port_->setValue(s.port);
  user_->setText(Q(s.user));
  session_->setText(Q(s.session));
  password_->setText(Q(s.password));
  tls_->setChecked(s.tls);
  caFile_->setText(Q(s.caFile));
  certFile_->setText(Q(s.certFile));
  keyFile_->setText(Q(s.keyFile));
}

void TConnectDialog::ShowTlsFields(bool show) { tls_->setVisible(show); }

TConnectSettings TConnectDialog::Settings() const {
  TConnectSettings s;
  // The spin box supplies the port when the address has none. With 7607 in the box, "db:8000"
  // gives port 8000 and "db" gives 7607.
  const TServerAddress address = ParseServerAddress(S(host_->text()), port_->value());
  s.host = address.host;
  s.port = address.port;
  s.user = TrimBlanks(S(user_->text()));
  s.session = TrimBlanks(S(session_->text()));
  s.password = S(password_->text());  // a password may hold blanks
  // Tests isHidden and not isVisible, because isVisible is also false for a shown group whose
  // dialog is not on screen, and TLS would then be lost after closing.
  s.tls = !tls_->isHidden() && tls_->isChecked();
  s.caFile = TrimBlanks(S(caFile_->text()));
  s.certFile = TrimBlanks(S(certFile_->text()));
  s.keyFile = TrimBlanks(S(keyFile_->text()));
  return s;
}

// Returns the first problem found, starting with the address, so the user sees one message at a
// time.
QString TConnectDialog::Problem() const {
  const TServerAddress address = ParseServerAddress(S(host_->text()), port_->value());
  if (!address.error.empty()) return Q(address.error);
  if (TrimBlanks(S(session_->text())).empty()) return tr("The session name may not be empty");
  if (tls_->isChecked() && certFile_->text().trimmed().isEmpty() && !keyFile_->text().trimmed().isEmpty())
    return tr("A client key needs its certificate");
  return {};
}

void TConnectDialog::accept() {
  const QString problem = Problem();
  problem_->setText(problem);
  // The label disappears again once the problem is solved, so an earlier message does not linger.
  problem_->setVisible(!problem.isEmpty());
  if (problem.isEmpty()) QDialog::accept();
}

}  // namespace ondrelxb
