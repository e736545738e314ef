#include "ActionDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ConnectSettings.h"
#include "FixedPitchFont.h"
#include "ServerState.h"

namespace ondrelxb {

namespace {

// The explicit size keeps what follows a NUL byte, where a plain C string conversion would stop.
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

TPublishDialog::TPublishDialog(const std::string& oid, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PublishDialog"));
  setWindowTitle(tr("Publish a test message"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  oid_ = new QLineEdit(Q(oid), this);
  oid_->setObjectName(QStringLiteral("EdtOid"));
  oid_->setAccessibleName(QStringLiteral("Topic oid"));
  form->addRow(tr("Topic &oid"), oid_);
  content_ = new QPlainTextEdit(this);
  content_->setObjectName(QStringLiteral("EdtContent"));
  content_->setAccessibleName(QStringLiteral("Content"));
  content_->setTabChangesFocus(true);
  form->addRow(tr("&Content"), content_);
  qos_ = new QPlainTextEdit(this);
  qos_->setObjectName(QStringLiteral("EdtQos"));
  qos_->setAccessibleName(QStringLiteral("Publish QoS"));
  qos_->setPlaceholderText(QStringLiteral("<qos/> (optional)"));
  qos_->setTabChangesFocus(true);
  qos_->setMaximumHeight(80);
  form->addRow(tr("&QoS"), qos_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &TPublishDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TPublishDialog::reject);
  layout->addWidget(buttons);
}

TPublishRequest TPublishDialog::Request() const {
  // Blanks around the oid and the QoS are dropped, while the content keeps its own.
  return {TrimBlanks(S(oid_->text())), S(content_->toPlainText()), TrimBlanks(S(qos_->toPlainText()))};
}

// An oid of nothing but blanks keeps the dialog open and puts the focus on that field.
void TPublishDialog::accept() {
  if (oid_->text().trimmed().isEmpty()) {
    oid_->setFocus();
    return;
  }
  QDialog::accept();
}

TContentDialog::TContentDialog(const std::string& oid, std::string content, QWidget* parent)
    : QDialog(parent), content_(std::move(content)) {
  setObjectName(QStringLiteral("ContentDialog"));
  setWindowTitle(tr("Current message of %1").arg(Q(oid)));
  auto* layout = new QVBoxLayout(this);
  view_ = new QPlainTextEdit(this);
  view_->setObjectName(QStringLiteral("TxtContent"));
  view_->setAccessibleName(QStringLiteral("Message content"));
  view_->setReadOnly(true);
  view_->setFont(FixedPitchFont());
  layout->addWidget(view_);
  hex_ = new QCheckBox(tr("&Hex"), this);
  hex_->setObjectName(QStringLiteral("ChkHex"));
  layout->addWidget(hex_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &TContentDialog::reject);
  layout->addWidget(buttons);
  connect(hex_, &QCheckBox::toggled, this, &TContentDialog::SetHex);
  resize(640, 420);
  const bool text = LooksLikeText(content_);
  hex_->setChecked(!text);
  SetHex(!text);
}

void TContentDialog::SetHex(bool hex) {
  // A direct call ticks or unticks the box first. The toggled signal then enters SetHex again with
  // matching values, so the nesting ends after one level.
  if (hex_->isChecked() != hex) hex_->setChecked(hex);
  view_->setPlainText(hex ? Q(HexDump(content_)) : QString::fromUtf8(content_.data(), static_cast<qsizetype>(content_.size())));
}

QString TContentDialog::Shown() const { return view_->toPlainText(); }

}  // namespace ondrelxb
