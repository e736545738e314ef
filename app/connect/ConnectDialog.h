#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "ConnectSettings.h"
#include "servers/ServersFile.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace ondrelxb {

// Where a connection dialog comes from: the window's title and the address field's prompt
// ("Register xmlBlaster Connection", "IP Address"), and what it starts with.
struct TConnectRequest {
  std::string title;
  std::string prompt;
  TConnectSettings settings;
  std::vector<TConnectSettings> recent;
  bool offerTls = false;  // the TLS fields are shown
  std::vector<TNamedServer> named = {};  // the servers file's, as xbclient --server knows them
};

// Server address and login in one dialog. The address field takes "host" or "host:port";
// the password is masked and goes nowhere but into Settings().
class TConnectDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TConnectDialog(const TConnectRequest& request, QWidget* parent = nullptr);

  // The fields as a login takes them: blanks trimmed, a port in the address wins.
  TConnectSettings Settings() const;
  // Empty, or why OK is refused (never holds the password).
  QString Problem() const;
  void ShowTlsFields(bool show);

  void accept() override;

 private:
  void Fill(const TConnectSettings& settings);

  QComboBox* recent_ = nullptr;
  QComboBox* named_ = nullptr;
  QLineEdit* host_ = nullptr;
  QSpinBox* port_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* session_ = nullptr;
  QLineEdit* password_ = nullptr;
  QGroupBox* tls_ = nullptr;
  QLineEdit* caFile_ = nullptr;
  QLineEdit* certFile_ = nullptr;
  QLineEdit* keyFile_ = nullptr;
  QLabel* problem_ = nullptr;
  std::vector<TConnectSettings> recentList_;
  std::vector<TNamedServer> namedList_;
};

}  // namespace ondrelxb
