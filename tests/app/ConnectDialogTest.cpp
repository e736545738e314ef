// The connection dialog, its address parsing and the recent servers, without a server.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

#include <cstdlib>

#include "FakeAccess.h"
#include "FormFixture.h"
#include "connect/ActionDialogs.h"
#include "connect/ConnectDialog.h"
#include "connect/RecentServers.h"
#include "connect/ServerState.h"

namespace ondrelxb::test {
namespace {

// Every row is parsed with 7607 as the default port, so 7607 in the port column means that no port
// was given or that the given one was refused. After a bad port such as 65536, one above the
// largest possible, the host is still filled in. The error text, not the port, therefore tells
// success from failure.
TEST(ServerAddress, HostPortAndBlanks) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    // Compared with "the error text is empty". Host and port are checked in the failing rows too.
    bool ok;
  };
  const Case cases[] = {
      {"  127.0.0.1  ", "127.0.0.1", 7607, true},
      {"example.org:7611", "example.org", 7611, true},
      {" db1 : 7000 ", "db1", 7000, true},
      {"[::1]:7700", "::1", 7700, true},
      {"[::1]", "::1", 7607, true},
      {"fe80::1", "fe80::1", 7607, true},  // bare IPv6: no port taken off
      {"", "", 7607, true},
      {"host:", "host", 7607, false},
      {"host:0", "host", 7607, false},
      {"host:65536", "host", 7607, false},
      {"host:12ab", "host", 7607, false},
      {"[::1", "", 7607, false},
      {"[::1]x", "::1", 7607, false},
  };
  for (const Case& c : cases) {
    const TServerAddress a = ParseServerAddress(c.text, 7607);
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.error.empty(), c.ok) << c.text << ": " << a.error;
  }
  // An IPv6 address gets brackets so that the colon before the port can be told from its own
  // colons. ParseServerAddress reads the same form back.
  EXPECT_EQ(ServerLabel("::1", 7607), "[::1]:7607");
  EXPECT_EQ(ServerLabel("h", 1), "h:1");
}

TEST(ServerStatusText, EveryState) {
  EXPECT_EQ(StatusText({}), "Not connected");
  EXPECT_EQ(StatusText({"h:1", ssConnecting, -1, ""}), "Connecting to h:1 ...");
  EXPECT_EQ(StatusText({"h:1", ssConnected, -1, ""}), "Connected to h:1");
  EXPECT_EQ(StatusText({"h:1", ssConnected, 3, ""}), "Connected to h:1 (round trip 3 ms)");
  EXPECT_EQ(StatusText({"h:1", ssLost, 3, "peer closed"}), "Lost h:1: peer closed");
  EXPECT_EQ(StatusText({"h:1", ssLost, 3, "refused", 2}), "Lost h:1: refused, reconnecting (attempt 2)");
  EXPECT_EQ(StatusText({"h:1", ssDisconnected, -1, ""}), "Disconnected from h:1");
}

TEST(ServerStatusText, ReconnectWaitsGrowToTenSeconds) {
  const std::pair<int, int> cases[] = {{1, 500}, {2, 1000}, {3, 2000}, {5, 8000}, {6, 10000}, {40, 10000}};
  for (const auto& [attempt, ms] : cases) EXPECT_EQ(ReconnectDelayMs(attempt), ms) << attempt;
}

TEST(ContentView, TextOrHex) {
  EXPECT_TRUE(LooksLikeText("plain text\nwith lines\tand tabs, \xc3\xa4"));
  // The explicit length of 3 keeps the zero byte in the string. Built from the bare literal, it
  // would end after the "a" and pass as text.
  EXPECT_FALSE(LooksLikeText(std::string("a\0b", 3)));
  EXPECT_FALSE(LooksLikeText("\xff\xfe"));
  // Four bytes leave 12 of the 16 columns empty. Each is filled with three blanks so that the text
  // column stays aligned, and bytes without a printable character appear there as dots.
  EXPECT_EQ(HexDump(std::string("AB\0\x7f", 4)), "00000000  41 42 00 7f" + std::string(12 * 3, ' ') + "  AB..\n");
  EXPECT_EQ(HexDump(std::string(17, 'x')).substr(0, 9), "00000000 ");
  // Sixteen of the 17 bytes fill the first line, so the last one opens a second line at offset 10
  // hex. 78 is the hex code of "x".
  EXPECT_NE(HexDump(std::string(17, 'x')).find("\n00000010  78"), std::string::npos);
  EXPECT_EQ(HexDump(""), "");
}

TEST(ContentView, DialogStartsAsHexForBinaryAndSwitches) {
  TContentDialog binary("t", std::string("\x01\x02zz", 4));
  EXPECT_EQ(binary.Shown().toStdString(), HexDump(std::string("\x01\x02zz", 4)));
  TContentDialog text("t", "<order id='4711'/>");
  EXPECT_EQ(text.Shown(), "<order id='4711'/>");
  text.SetHex(true);
  // Sixteen characters cover the eight offset digits, two blanks, and the first two bytes "<" and
  // "o", each followed by a blank.
  EXPECT_EQ(text.Shown().left(16), "00000000  3c 6f ");
  EXPECT_TRUE(text.findChild<QCheckBox*>("ChkHex")->isChecked());
}

TEST(ConnectDialog, FieldsInAndOut) {
  TConnectRequest request{"Register xmlBlaster Connection", "IP Address", {}, {}, true};
  request.settings.host = "10.0.0.1";
  request.settings.port = 7611;
  request.settings.password = "pw";
  TConnectDialog dialog(request);
  EXPECT_EQ(dialog.windowTitle(), "Register xmlBlaster Connection");
  auto* host = dialog.findChild<QLineEdit*>("EdtHost");
  auto* password = dialog.findChild<QLineEdit*>("EdtPassword");
  auto* port = dialog.findChild<QSpinBox*>("SpnPort");
  // An ASSERT rather than an EXPECT, because the lines below use all three pointers.
  ASSERT_TRUE(host && password && port);
  EXPECT_EQ(host->text(), "10.0.0.1");
  EXPECT_EQ(port->value(), 7611);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  for (QWidget* w : dialog.findChildren<QWidget*>()) {
    if (w->objectName().startsWith("qt_")) continue;  // a spin box's own editor
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QSpinBox*>(w) || qobject_cast<QComboBox*>(w)) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
  }

  // The port typed after the host wins over the 7611 still in the spin box, and the blanks around
  // each typed value are cut off. The password field is not touched and comes back as it went in.
  host->setText("  server.test:7700 ");
  dialog.findChild<QLineEdit*>("EdtUser")->setText(" admin ");
  dialog.findChild<QLineEdit*>("EdtSession")->setText(" ops ");
  const TConnectSettings s = dialog.Settings();
  EXPECT_EQ(s.host, "server.test");
  EXPECT_EQ(s.port, 7700);
  EXPECT_EQ(s.user, "admin");
  EXPECT_EQ(s.session, "ops");
  EXPECT_EQ(s.password, "pw");

  // A refused OK names the fault, keeps the dialog open and never shows the password.
  struct Bad {
    const char* host;
    const char* session;
    // Goes into the key file field, so the third row below is a key without a certificate.
    const char* cert;
  };
  dialog.findChild<QGroupBox*>("GrpTls")->setChecked(true);
  // One fault a row: a port above 65535, a session name of blanks, and a key file while the
  // certificate field is empty.
  for (const Bad& bad : {Bad{"h:99999", "joe", ""}, Bad{"h", "  ", ""}, Bad{"h", "joe", "/k.pem"}}) {
    host->setText(bad.host);
    dialog.findChild<QLineEdit*>("EdtSession")->setText(bad.session);
    dialog.findChild<QLineEdit*>("EdtKeyFile")->setText(bad.cert);
    // QDialog's own results are 0 for Rejected and 1 for Accepted. A -1 that survives accept()
    // shows that the dialog was closed in neither way.
    dialog.setResult(-1);
    dialog.accept();
    EXPECT_EQ(dialog.result(), -1) << bad.host;
    auto* problem = dialog.findChild<QLabel*>("LblProblem");
    EXPECT_FALSE(problem->text().isEmpty()) << bad.host;
    EXPECT_FALSE(problem->text().contains("pw"));
  }
  host->setText("h");
  dialog.findChild<QLineEdit*>("EdtSession")->setText("joe");
  dialog.findChild<QLineEdit*>("EdtCertFile")->setText(" /c.pem ");  // its key may be in the same file
  dialog.findChild<QLineEdit*>("EdtCaFile")->setText("/ca.pem");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const TConnectSettings tls = dialog.Settings();
  EXPECT_TRUE(tls.tls);
  EXPECT_EQ(tls.caFile, "/ca.pem");
  EXPECT_EQ(tls.certFile, "/c.pem");
  // Nobody typed this again: it is left from the last refused row, where it was the fault. With a
  // certificate beside it the same key is accepted.
  EXPECT_EQ(tls.keyFile, "/k.pem");
}

TEST(ConnectDialog, RecentEntryFillsAllButThePassword) {
  TConnectRequest request{"t", "IP Address", {}, {}};
  // The recent entry holds no password, and picking it must also empty this one. Otherwise a
  // password typed for one server would go to another.
  request.settings.password = "typed";
  TConnectSettings old;
  old.host = "old.test";
  old.port = 7001;
  old.user = "u1";
  old.session = "s1";
  request.recent = {old};
  TConnectDialog dialog(request);
  auto* recent = dialog.findChild<QComboBox*>("CmbRecent");
  // One stored server gives two rows, so row 0 is not a server and the entry sits at index 1.
  ASSERT_EQ(recent->count(), 2);
  recent->setCurrentIndex(1);
  // Qt emits activated for a choice by the user but not for setCurrentIndex, so the signal is sent
  // by hand.
  emit recent->activated(1);
  const TConnectSettings s = dialog.Settings();
  EXPECT_EQ(s.host, "old.test");
  EXPECT_EQ(s.port, 7001);
  EXPECT_EQ(s.user, "u1");
  EXPECT_EQ(s.session, "s1");
  EXPECT_EQ(s.password, "");
}

// Gives a test a settings file in a temporary directory. Each call of Store() makes a new
// QSettings on the same path, so what one writes can be read back through another.
class RecentStore : public ::testing::Test {
 protected:
  QString Path() const { return dir.filePath("browser.ini"); }
  std::unique_ptr<QSettings> Store() { return std::make_unique<QSettings>(Path(), QSettings::IniFormat); }
  // The default password is a marker: the test later searches the raw file for it.
  static TConnectSettings Entry(const char* host, int port, const char* password = "secret-pw") {
    TConnectSettings s;
    s.host = host;
    s.port = port;
    s.password = password;
    return s;
  }
  QTemporaryDir dir;
};

TEST_F(RecentStore, MostRecentFirstNoDuplicatesBoundedAndNoPassword) {
  ASSERT_TRUE(dir.isValid());
  {
    // The end of this block destroys the settings object, which writes its pending changes to the
    // file before the second one reads them.
    auto store = Store();
    TRecentServers recent(*store);
    // Three more servers than fit, told apart by port. If the limit were 10, ports 7000 to 7012
    // would go in and 7003 to 7012 stay; remembering 7005 again then moves it to the front, and
    // 7012 follows in second place.
    for (int i = 0; i < TRecentServers::kMaxEntries + 3; ++i) recent.Remember(Entry("h", 7000 + i));
    recent.Remember(Entry("h", 7005));
  }
  auto store = Store();
  const std::vector<TConnectSettings> list = TRecentServers(*store).List();
  ASSERT_EQ(list.size(), static_cast<std::size_t>(TRecentServers::kMaxEntries));
  EXPECT_EQ(list[0].port, 7005);
  EXPECT_EQ(list[1].port, 7000 + TRecentServers::kMaxEntries + 2);
  int seen7005 = 0;
  for (const TConnectSettings& s : list) {
    // The comparison adds 1 or 0, so the sum counts how often the port is listed. Two would mean
    // that the repeated entry was added instead of moved.
    seen7005 += s.port == 7005;
    EXPECT_TRUE(s.password.empty());
  }
  EXPECT_EQ(seen7005, 1);
  QFile file(Path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The raw bytes are searched because List() could leave out a password that is stored in the
  // file all the same.
  EXPECT_FALSE(file.readAll().contains("secret-pw"));
}

// The window: Register shows the connection dialog, whose fields become the next login.
class ConnectForm : public FormFixture {
 protected:
  // The factory has to be in place before the first connect, since ClientCreated hands it to each
  // new client. The lambda copies the shared pointer, so the state lives on while a client still
  // holds the factory, even after this class's own members are gone.
  ConnectForm() {
    server->LoadDemo();
    form.ClientCreated = [this](TOndrelXBExpress& client) {
      client.SetAccessFactory([state = server] { return std::make_shared<FakeAccess>(state); });
    };
    form.SetServerPort(7611);
  }
  // Replaces the fixture's query. The request is recorded as it came, then change edits a copy of
  // the proposed settings, so a field that change leaves alone goes back as proposed.
  void AnswerWith(std::function<void(TConnectSettings&)> change) {
    form.ConnectionQuery = [this, change](const TConnectRequest& request) {
      requests.push_back(request);
      TConnectSettings s = request.settings;
      change(s);
      return std::optional<TConnectSettings>(s);
    };
  }
  std::shared_ptr<FakeServerState> server = std::make_shared<FakeServerState>();
  QTemporaryDir dir;
};

TEST_F(ConnectForm, DialogSettingsBecomeTheLoginAndTheRecentList) {
  form.SetSettingsStore(std::make_unique<QSettings>(dir.filePath("b.ini"), QSettings::IniFormat));
  AnswerWith([](TConnectSettings& s) {
    s.host = " 127.0.0.1:7620 ";
    s.user = "admin";
    s.session = "ops";
    s.password = "typed-pw";
  });
  // No server is registered yet, so Connect brings up the query itself, once, and then logs in
  // with the answer.
  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "Register xmlBlaster Connection");
  EXPECT_EQ(requests[0].prompt, "IP Address");
  EXPECT_EQ(requests[0].settings.host, "127.0.0.1");  // the proposal
  EXPECT_EQ(requests[0].settings.port, 7611);
  EXPECT_EQ(requests[0].settings.password, "secret");  // the password setting prefills
  // The logged line holds the address, the session name and user/password. The 7620 typed into the
  // host field has replaced the proposed 7611.
  EXPECT_EQ(server->requests.front(), "connect 127.0.0.1:7620 ops admin/typed-pw");
  EXPECT_EQ(form.GetServerAddress(), "127.0.0.1");
  EXPECT_EQ(form.GetServerPort(), 7620);
  EXPECT_TRUE(form.GetLoginSettings().password.empty());

  // The next Register starts from what was typed, but never with the typed password.
  Action("ActionRegister")->trigger();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].settings.user, "admin");
  EXPECT_EQ(requests[1].settings.session, "ops");
  // This is what the fixture's PassWord callback returns, so the password is asked for anew and
  // not taken from the last login.
  EXPECT_EQ(requests[1].settings.password, "secret");
  ASSERT_EQ(requests[1].recent.size(), 1u);
  EXPECT_EQ(requests[1].recent[0].host, "127.0.0.1");
  EXPECT_EQ(requests[1].recent[0].port, 7620);
  EXPECT_EQ(requests[1].recent[0].session, "ops");
  EXPECT_TRUE(requests[1].recent[0].password.empty());
  // Writes pending changes out, so that the raw read below sees the whole store.
  form.GetSettingsStore()->sync();
  QFile file(dir.filePath("b.ini"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray stored = file.readAll();
  // Proves that the login was stored at all. On an empty file the two checks below would pass
  // without meaning anything.
  EXPECT_TRUE(stored.contains("7620"));
  EXPECT_FALSE(stored.contains("typed-pw"));
  EXPECT_FALSE(stored.contains("secret"));
}

// Logs in to two servers with different passwords, then raises errors that quote either one or the
// password setting. All three have to be masked, not just that of the latest login.
TEST_F(ConnectForm, NoServersPasswordReachesTheErrorBox) {
  for (const char* login : {"127.0.0.1:7621 pw-first", "127.0.0.1:7622 pw-second"}) {
    const std::string text = login;
    AnswerWith([text](TConnectSettings& s) {
      // The text is split at its blank: the address with its port goes before it, the password
      // after it.
      s.host = text.substr(0, text.find(' '));
      s.password = text.substr(text.find(' ') + 1);
    });
    Action("ActionRegister")->trigger();
    Action("ActionConnect")->trigger();
  }
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(Root()->childCount(), 2);
  for (const std::string password : {"pw-first", "pw-second", "secret"}) {
    errors.clear();
    form.RunGuarded([&password] { throw std::runtime_error("Error: (7) refused " + password); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].find(password), std::string::npos) << errors[0];
  }
}

// 70000 is above the largest port, 65535. The address stays empty and the port keeps the 7611 set
// in the constructor, so a refused answer is not taken over in part.
TEST_F(ConnectForm, BadAddressIsRefusedAndChangesNothing) {
  AnswerWith([](TConnectSettings& s) { s.host = "127.0.0.1:70000"; });
  Action("ActionRegister")->trigger();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("port"), std::string::npos) << errors[0];
  EXPECT_EQ(form.GetServerAddress(), "");
  EXPECT_EQ(form.GetServerPort(), 7611);
}

TEST_F(ConnectForm, EnvironmentPrefillsTheDialog) {
  ::setenv("XB_HOST", "192.0.2.9", 1);
  ::setenv("XB_PORT", "7622", 1);
  ::setenv("XB_PASSWORD", "env-pw", 1);
  // The fixture's form was built before the variables were set, so a new window is made for this
  // test.
  TMainForm window;
  std::vector<TConnectRequest> seen;
  window.ConnectionQuery = [&seen](const TConnectRequest& request) {
    seen.push_back(request);
    // An empty optional is the answer of a cancelled dialog.
    return std::optional<TConnectSettings>();
  };
  // The variables are removed right after this, before the first ASSERT. A failed ASSERT leaves
  // the test at once and would pass them on to later tests in the same process.
  window.findChild<QAction*>("ActionRegister")->trigger();
  ::unsetenv("XB_HOST");
  ::unsetenv("XB_PORT");
  ::unsetenv("XB_PASSWORD");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].settings.host, "192.0.2.9");
  EXPECT_EQ(seen[0].settings.port, 7622);
  EXPECT_EQ(seen[0].settings.password, "env-pw");
  EXPECT_EQ(seen[0].settings.session, "joe");
  EXPECT_EQ(seen[0].settings.user, "username");
  EXPECT_EQ(window.GetServerAddress(), "192.0.2.9") << "Cancel keeps the proposal";
}

}  // namespace
}  // namespace ondrelxb::test
