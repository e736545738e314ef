#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

namespace ondrelxb {

// A test message: the topic's oid, the content, and a publish QoS text (empty: the defaults).
struct TPublishRequest {
  std::string oid;
  std::string content;
  std::string qos;
};

class TPublishDialog : public QDialog {
  Q_OBJECT

 public:
  TPublishDialog(const std::string& oid, QWidget* parent = nullptr);
  TPublishRequest Request() const;
  void accept() override;

 private:
  QLineEdit* oid_ = nullptr;
  QPlainTextEdit* content_ = nullptr;
  QPlainTextEdit* qos_ = nullptr;
};

// A message's content, as text or as hex rows; binary content starts as hex.
class TContentDialog : public QDialog {
  Q_OBJECT

 public:
  TContentDialog(const std::string& oid, std::string content, QWidget* parent = nullptr);
  QString Shown() const;
  void SetHex(bool hex);

 private:
  std::string content_;
  QCheckBox* hex_ = nullptr;
  QPlainTextEdit* view_ = nullptr;
};

}  // namespace ondrelxb
