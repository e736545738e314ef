#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "explorer/PublishForm.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace ondrelxb::explorer {

// The publish form: key oid, content (typed or from a file), content type, priority,
// persistent, life time, destinations and client properties.
class PublishFormWidget : public QWidget {
  Q_OBJECT

 public:
  explicit PublishFormWidget(QWidget* parent = nullptr);

  // What the fields show now.
  PublishForm Form() const;
  void SetForm(const PublishForm& form);
  void SetResult(const QString& text);

  // Called by the Publish button with the form.
  std::function<void(const PublishForm&)> OnPublish;
  // The open dialog for "From file"; empty on Cancel.
  std::function<QString()> AskOpenPath;

 private:
  void LoadFile();
  void ShowBytes();

  QLineEdit* oid_;
  QPlainTextEdit* content_;
  QComboBox* contentType_;
  QSpinBox* priority_;
  QCheckBox* persistent_;
  QSpinBox* lifeTime_;
  QLineEdit* destinations_;
  QPlainTextEdit* properties_;
  QLabel* result_;
  std::string fileContent_;  // a file's bytes, as long as the content field shows them unchanged
  QString fileShown_;
};

}  // namespace ondrelxb::explorer
