#include "explorer/PublishFormWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "platform/Utf8.h"

namespace ondrelxb::explorer {

PublishFormWidget::PublishFormWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("ExplorerPublish");
  auto* form = new QFormLayout(this);
  oid_ = new QLineEdit(this);
  oid_->setObjectName("PublishOid");
  content_ = new QPlainTextEdit(this);
  content_->setObjectName("PublishContent");
  auto* fromFile = new QPushButton(tr("From file..."), this);
  fromFile->setObjectName("PublishFromFile");
  contentType_ = new QComboBox(this);
  contentType_->setObjectName("PublishContentType");
  contentType_->setEditable(true);
  contentType_->addItems({"text/plain", "application/json", "text/xml", "application/octet-stream"});
  priority_ = new QSpinBox(this);
  priority_->setObjectName("PublishPriority");
  priority_->setRange(0, 9);
  priority_->setValue(5);
  persistent_ = new QCheckBox(tr("Persistent"), this);
  persistent_->setObjectName("PublishPersistent");
  lifeTime_ = new QSpinBox(this);
  lifeTime_->setObjectName("PublishLifeTime");
  lifeTime_->setRange(-1, 1000 * 1000 * 1000);
  lifeTime_->setValue(-1);
  lifeTime_->setSpecialValueText(tr("server default"));
  lifeTime_->setSuffix(tr(" ms"));
  destinations_ = new QLineEdit(this);
  destinations_->setObjectName("PublishDestinations");
  destinations_->setPlaceholderText(tr("login names for point-to-point; empty: the subscribers"));
  properties_ = new QPlainTextEdit(this);
  properties_->setObjectName("PublishProperties");
  properties_->setPlaceholderText(tr("name=value, one a line; \\n a line end, \\\\ a backslash, \\= an = of a name"));
  properties_->setMaximumHeight(80);
  auto* publish = new QPushButton(tr("Publish"), this);
  publish->setObjectName("PublishButton");
  result_ = new QLabel(this);
  result_->setObjectName("PublishResult");

  auto* contentRow = new QHBoxLayout;
  contentRow->addWidget(content_, 1);
  contentRow->addWidget(fromFile, 0, Qt::AlignTop);
  form->addRow(tr("Key oid"), oid_);
  form->addRow(tr("Content"), contentRow);
  form->addRow(tr("Content type"), contentType_);
  form->addRow(tr("Priority"), priority_);
  form->addRow(QString(), persistent_);
  form->addRow(tr("Life time"), lifeTime_);
  form->addRow(tr("Destinations"), destinations_);
  form->addRow(tr("Client properties"), properties_);
  form->addRow(publish, result_);

  AskOpenPath = [this] { return QFileDialog::getOpenFileName(this, tr("Content from a file")); };
  connect(fromFile, &QPushButton::clicked, this, [this] { LoadFile(); });
  connect(publish, &QPushButton::clicked, this, [this] {
    if (OnPublish) OnPublish(Form());
  });
}

void PublishFormWidget::LoadFile() {
  const QString path = AskOpenPath ? AskOpenPath() : QString();
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    SetResult(tr("Cannot read %1").arg(path));
    return;
  }
  const QByteArray bytes = file.readAll();
  fileContent_.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  ShowBytes();
}

void PublishFormWidget::ShowBytes() {
  content_->setPlainText(QString::fromStdString(ToUtf8(fileContent_)));
  // As the field gives it back: it turns line ends and no-break spaces into its own.
  fileShown_ = content_->toPlainText();
}

PublishForm PublishFormWidget::Form() const {
  PublishForm f;
  f.oid = oid_->text().toStdString();
  const QString shown = content_->toPlainText();
  // A file's bytes go out as they are, not as the text field rendered them.
  f.content = !fileShown_.isNull() && shown == fileShown_ ? fileContent_ : shown.toStdString();
  f.contentType = contentType_->currentText().toStdString();
  f.priority = priority_->value();
  f.persistent = persistent_->isChecked();
  if (lifeTime_->value() >= 0) f.lifeTime = std::chrono::milliseconds(lifeTime_->value());
  f.destinations = SplitNames(destinations_->text().toStdString());
  f.properties = ParseProperties(properties_->toPlainText().toStdString());
  return f;
}

void PublishFormWidget::SetForm(const PublishForm& f) {
  oid_->setText(QString::fromStdString(f.oid));
  fileContent_ = f.content;
  ShowBytes();
  contentType_->setCurrentText(QString::fromStdString(f.contentType));
  priority_->setValue(f.priority);
  persistent_->setChecked(f.persistent);
  lifeTime_->setValue(f.lifeTime ? static_cast<int>(f.lifeTime->count()) : -1);
  std::string names;
  for (const auto& d : f.destinations) names += (names.empty() ? "" : ", ") + d;
  destinations_->setText(QString::fromStdString(names));
  properties_->setPlainText(QString::fromStdString(PropertiesText(f.properties)));
}

void PublishFormWidget::SetResult(const QString& text) { result_->setText(text); }

}  // namespace ondrelxb::explorer
