// The window's comfort: a first layout that fits a laptop screen, the exports in the menu
// bar, charts that follow a dark or light desktop.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QMenu>
#include <QPalette>
#include <QTabWidget>
#include <QTreeWidget>

#include "MainFrm.h"
#include "console/ConsoleDock.h"
#include "console/ConsolePane.h"

namespace ondrelxb {
namespace {

TEST(WindowComfort, TreeAndConsoleBothReadableOn1366x768) {
  TMainForm form;
  AttachConsole(form);
  // What a 1366x768 desktop leaves a window once its panel is drawn, as the window takes it.
  const QSize available(1366, 768 - 40);
  form.resize(available * 9 / 10);
  form.show();
  QApplication::processEvents();
  EXPECT_LE(form.width(), available.width());
  EXPECT_LE(form.height(), available.height());
  // About eight rows of the tree, and five of a console table under its tabs.
  EXPECT_GE(form.findChild<QTreeWidget*>("TrvMain")->height(), 200);
  auto* tabs = ConsoleOf(form)->findChild<QTabWidget*>("ConsoleTabs");
  for (int t = 0; t < tabs->count(); ++t) {
    tabs->setCurrentIndex(t);
    QApplication::processEvents();
    EXPECT_GE(tabs->currentWidget()->height(), 120) << tabs->tabText(t).toStdString();
  }
}

TEST(WindowComfort, TheMenuBarOffersTheConsolesExports) {
  TMainForm form;
  AttachConsole(form);
  auto* menu = form.findChild<QMenu*>("MenuExport");
  ASSERT_NE(menu, nullptr);
  emit menu->aboutToShow();
  QStringList names;
  for (const QAction* action : menu->actions()) names << action->objectName();
  EXPECT_EQ(names, (QStringList{"ConsoleExportJson", "ConsoleExportCsv", "ConsoleSaveChart"}));
  emit menu->aboutToShow();  // gathered again, not twice
  EXPECT_EQ(menu->actions().size(), 3);
}

TEST(WindowComfort, ChartsFollowADarkOrLightDesktop) {
  const QPalette light = QApplication::palette();
  QPalette dark = light;
  dark.setColor(QPalette::Window, QColor(32, 32, 32));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  dark.setColor(QPalette::Base, QColor(24, 24, 24));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  ConsolePane pane;
  const auto themes = [&pane] {
    QList<QChart::ChartTheme> out;
    for (int c = 0; c < 4; ++c) out << pane.findChild<QChartView*>(QStringLiteral("ConsoleChart%1").arg(c))->chart()->theme();
    return out;
  };
  const QChart::ChartTheme first = light.color(QPalette::Window).lightness() < 128 ? QChart::ChartThemeDark : QChart::ChartThemeLight;
  EXPECT_EQ(themes(), QList<QChart::ChartTheme>(4, first));
  QApplication::setPalette(dark);
  QApplication::processEvents();
  EXPECT_EQ(themes(), QList<QChart::ChartTheme>(4, QChart::ChartThemeDark));
  QApplication::setPalette(light);
  QApplication::processEvents();
  EXPECT_EQ(themes(), QList<QChart::ChartTheme>(4, first));
}

}  // namespace
}  // namespace ondrelxb
