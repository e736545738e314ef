// Shows the browser connected to a running server and saves the screen's picture of it.
//   ondrelxb-snapshot OUTPUT.png [DIALOG.png [TABLES.png [EXPLORER.png [PLOT.png]]]]
//   (server address from XB_HOST and XB_PORT)
// OUTPUT.png: the window with the console's charts fed by a few refreshes.
// DIALOG.png: the connection dialog as Register shows it, before the login.
// TABLES.png: the window with the console's sessions table.
// EXPLORER.png, PLOT.png: the topic explorer after the same time of live traffic, a busy
// topic selected, with its history, then with the plot of its values.
#include <QAction>
#include <QEventLoop>
#include <QApplication>
#include <QDockWidget>
#include <QPixmap>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdio>
#include <optional>
#include <string>

#include "MainFrm.h"
#include "QtEventHost.h"
#include "console/ConsoleDock.h"
#include "console/ConsolePane.h"
#include "explorer/ExplorerDock.h"
#include "explorer/ExplorerPane.h"
#include "explorer/TopicTree.h"
#include "platform/AppKind.h"

namespace {

// Lets the window paint and the server answer for a while.
void Settle(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

// The demo's sensor publishes a number a few times a second: its plot moves.
constexpr char kExploredTopic[] = "sensors/hall-3/temperature";

void Click(ondrelxb::TMainForm& form, QTreeWidget* tree, QTreeWidgetItem* node) {
  tree->setCurrentItem(node);
  form.RunGuarded([&form] { form.TrvMainClick(); });
}

}  // namespace

int main(int argc, char* argv[]) {
  ondrelxb::DeclareWindowedProgram();
  QApplication app(argc, argv);
  if (argc < 2 || argc > 6) {
    std::fprintf(stderr, "usage: ondrelxb-snapshot OUTPUT.png [DIALOG.png [TABLES.png [EXPLORER.png [PLOT.png]]]]\n");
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
    QDockWidget* consoleDock = ondrelxb::AttachConsole(form);
    QDockWidget* explorerDock = ondrelxb::AttachExplorer(form);
    consoleDock->raise();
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
    // repaint: a view to bring up to date just before the picture, or none.
    const auto save = [&](const QString& path, QWidget* repaint = nullptr) {
      Settle(500);
      if (repaint != nullptr) repaint->repaint();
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
      if (argc >= 4) {
        consoleTabs->setCurrentIndex(ondrelxb::ConsolePane::kSessions);
        save(QString::fromLocal8Bit(argv[3]));
      }
      if (argc >= 5) {
        // The explorer has taken the traffic since the login; it gets most of the height.
        ondrelxb::explorer::ExplorerPane* explorer = ondrelxb::ExplorerOf(form);
        explorerDock->raise();
        form.resizeDocks({explorerDock}, {form.height() * 2 / 3}, Qt::Vertical);
        if (auto* split = qobject_cast<QSplitter*>(explorer->TreeView().parentWidget()))
          split->setSizes({form.width() * 2 / 5, form.width() * 3 / 5});  // whole topic names
        explorer->TreeView().expandAll();
        explorer->SelectTopic(kExploredTopic);
        const ondrelxb::explorer::TopicNode* topic = explorer->SelectedTopic();
        for (int i = 0; i < 40 && (topic == nullptr || topic->history.size() < 20); ++i) {
          Settle(250);
          explorer->SelectTopic(kExploredTopic);
          topic = explorer->SelectedTopic();
        }
        auto* pages = explorer->findChild<QTabWidget*>(QStringLiteral("ExplorerTabs"));
        if (topic == nullptr || pages == nullptr) {
          std::fprintf(stderr, "ondrelxb-snapshot: the explorer did not receive %s\n", kExploredTopic);
          result = 1;
        } else {
          Settle(1200);  // a tick: the rates and the history follow
          const auto show = [pages](const char* child) {
            if (auto* view = pages->findChild<QWidget*>(QString::fromLatin1(child)))
              pages->setCurrentWidget(view->parentWidget());
          };
          // The model's refresh reaches the top-level rows only: the branches below them are
          // repainted here, so that the picture's counts add up.
          QWidget* rows = explorer->TreeView().viewport();
          show("ExplorerHistory");
          save(QString::fromLocal8Bit(argv[4]), rows);
          if (argc == 6) {
            show("ExplorerPlot");
            save(QString::fromLocal8Bit(argv[5]), rows);
          }
        }
      }
    }
  }
  ondrelxb::RemoveQtEventHost();
  return result;
}
