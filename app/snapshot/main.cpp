// Shows the browser connected to a running server and saves the screen's picture of it.
//   ondrelxb-snapshot OUTPUT.png [DIALOG.png [TABLES.png]]   (server address from XB_HOST and XB_PORT)
// OUTPUT.png: the window with the console's charts fed by a few refreshes.
// DIALOG.png: the connection dialog as Register shows it, before the login.
// TABLES.png: the window with the console's sessions table.
#include <QAction>
#include <QEventLoop>
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <optional>
#include <string>

#include "MainFrm.h"
#include "QtEventHost.h"
#include "console/ConsoleDock.h"
#include "console/ConsolePane.h"
#include "platform/AppKind.h"

namespace {

// Lets the window paint and the server answer for a while.
void Settle(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

void Click(ondrelxb::TMainForm& form, QTreeWidget* tree, QTreeWidgetItem* node) {
  tree->setCurrentItem(node);
  form.RunGuarded([&form] { form.TrvMainClick(); });
}

}  // namespace

int main(int argc, char* argv[]) {
  ondrelxb::DeclareWindowedProgram();
  QApplication app(argc, argv);
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: ondrelxb-snapshot OUTPUT.png [DIALOG.png [TABLES.png]]\n");
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);
  ondrelxb::PrepareBrowserApplication();
  int result = 0;
  {
    ondrelxb::TMainForm form;
    bool failed = false;
    form.ConnectionQuery = [](const ondrelxb::TConnectRequest& request) {
      return std::optional<ondrelxb::TConnectSettings>(request.settings);
    };
    form.ShowError = [&failed](const std::string& message) {
      std::fprintf(stderr, "ondrelxb-snapshot: %s\n", message.c_str());
      failed = true;
    };
    ondrelxb::AttachConsole(form);
    ondrelxb::ConsolePane* console = ondrelxb::ConsoleOf(form);
    console->SetIntervalSeconds(0);  // the refreshes below are the chart's points
    form.resize(1560, 960);
    form.show();
    Settle(300);
    if (argc >= 3) {
      const QString dialogOutput = QString::fromLocal8Bit(argv[2]);
      bool saved = false;
      const auto answer = form.ConnectionQuery;
      form.ConnectionQuery = [&](const ondrelxb::TConnectRequest& request) {
        ondrelxb::TConnectDialog dialog(request, &form);
        dialog.show();
        Settle(300);
        saved = dialog.grab().save(dialogOutput, "PNG");
        return answer(request);
      };
      form.findChild<QAction*>(QStringLiteral("ActionRegister"))->trigger();
      form.ConnectionQuery = answer;
      if (!saved) {
        std::fprintf(stderr, "ondrelxb-snapshot: cannot write %s\n", argv[2]);
        failed = true;
      }
    }
    form.findChild<QAction*>(QStringLiteral("ActionConnect"))->trigger();
    auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("TrvMain"));
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QTreeWidgetItem* server = root->childCount() > 0 ? root->child(0) : nullptr;
    if (!failed && server != nullptr) {
      // Open joe's sessions (or the first client's) and show one session's counters, then the node page.
      QTreeWidgetItem* clients = server->child(0);
      if (clients->childCount() > 0) {
        QTreeWidgetItem* client = clients->child(0);
        for (int i = 0; i < clients->childCount(); ++i)
          if (clients->child(i)->text(0) == QStringLiteral("joe")) client = clients->child(i);
        Click(form, tree, client);
        if (client->childCount() > 0 && client->child(0)->childCount() > 0)
          Click(form, tree, client->child(0)->child(0));
      }
      form.findChild<QTabWidget*>(QStringLiteral("PgcMain"))->setCurrentIndex(0);
      tree->scrollToTop();
      // The console: loaded, a session selected, and a few refreshes for the charts.
      const auto idle = [console] {
        for (int i = 0; i < 100 && console->Busy(); ++i) Settle(50);
      };
      console->Load();
      idle();
      // monitor polls and takes updates all the time in the demo: its rates move.
      console->Select(ondrelxb::ConsolePane::kSessions, QStringLiteral("monitor/1"));
      idle();
      for (int i = 0; i < 12; ++i) {
        Settle(1000);
        console->RefreshNow();
        idle();
      }
    }
    Settle(500);
    auto* consoleTabs = console->findChild<QTabWidget*>(QStringLiteral("ConsoleTabs"));
    const auto save = [&](const QString& path) {
      Settle(500);
      const QRect frame = form.frameGeometry();
      const QPixmap picture = form.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
      if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(stderr, "ondrelxb-snapshot: cannot write %s\n", path.toLocal8Bit().constData());
        result = 1;
      }
    };
    if (failed || server == nullptr || !console->LastError().isEmpty()) {
      std::fprintf(stderr, "ondrelxb-snapshot: the server view did not load %s\n",
                   console->LastError().toLocal8Bit().constData());
      result = 1;
    } else {
      console->SetIntervalSeconds(2);  // as the program starts
      consoleTabs->setCurrentIndex(consoleTabs->count() - 1);  // the charts
      save(output);
      if (argc == 4) {
        consoleTabs->setCurrentIndex(ondrelxb::ConsolePane::kSessions);
        save(QString::fromLocal8Bit(argv[3]));
      }
    }
  }
  ondrelxb::RemoveQtEventHost();
  return result;
}
