#include "console/ConsolePane.h"

// Exports: the view as JSON, the tables as CSV, a chart as PNG.

#include <QAction>
#include <QChartView>
#include <QDir>
#include <QLayout>
#include <QLineSeries>

#include "admin/AdminAccess.h"
#include "console/ConsoleExport.h"
#include "console/ConsoleTableModel.h"

namespace ondrelxb {

void ConsolePane::CreateExportActions() {
  auto* exportJson = new QAction(tr("Export JSON..."), this);
  exportJson->setObjectName("ConsoleExportJson");
  connect(exportJson, &QAction::triggered, this, [this] {
    const QString path = AskSavePath(tr("Export the view as JSON"), "view.json", tr("JSON (*.json)"));
    if (!path.isEmpty()) ExportJson(path);
  });
  addAction(exportJson);
  auto* exportCsv = new QAction(tr("Export CSV..."), this);
  exportCsv->setObjectName("ConsoleExportCsv");
  connect(exportCsv, &QAction::triggered, this, [this] {
    const QString dir = AskDirectory(tr("Export the tables as CSV into"));
    if (!dir.isEmpty()) ExportCsv(dir);
  });
  addAction(exportCsv);
  auto* saveChart = new QAction(tr("Save Charts as PNG..."), this);
  saveChart->setObjectName("ConsoleSaveChart");
  connect(saveChart, &QAction::triggered, this, [this] {
    const QString path = AskSavePath(tr("Save the charts"), "charts.png", tr("PNG (*.png)"));
    if (!path.isEmpty()) SaveChartsPng(path);
  });
  addAction(saveChart);
  // The window's Export menu offers these too.
  for (QAction* action : {exportJson, exportCsv, saveChart}) action->setProperty("exportMenu", true);
}

bool ConsolePane::ExportJson(const QString& path) {
  // The whole view as the console client writes it, asked anew with every query in flight.
  // The wait runs the events, and a load finishing in it replaces get_: keep this server's.
  TAdminView view = snapshot_.view;
  const AdminGetAsync get = get_;
  if (get && !RunGuarded([&] { view = LoadAdminView(get, IsServerRefusal, view.host); })) return false;
  QString error;
  if (!WriteTextFile(path, QByteArray::fromStdString(FormatAdminViewJson(view)), error)) {
    ShowError(tr("Could not write %1: %2").arg(path, error));
    return false;
  }
  return true;
}

bool ConsolePane::ExportCsv(const QString& directory) {
  for (int t = 0; t < kTableCount; ++t) {
    const QString path = QDir(directory).filePath(TableName(Table(t)) + ".csv");
    QString error;
    if (!WriteTextFile(path, ModelCsv(*proxies_[t]).toUtf8(), error)) {
      ShowError(tr("Could not write %1: %2").arg(path, error));
      return false;
    }
  }
  return true;
}

bool ConsolePane::SaveChartPng(Series series, const QString& path) {
  QChartView* view = nullptr;
  for (QChartView* v : chartViews_) {
    if (v->chart() == series_[series]->chart()) view = v;
  }
  return view != nullptr && SavePicture(view, path);
}

bool ConsolePane::SaveChartsPng(const QString& path) { return SavePicture(chartViews_[0]->parentWidget(), path); }

bool ConsolePane::SavePicture(QWidget* widget, const QString& path) {
  // A tab not shown has never been laid out: give it its size first.
  if (!widget->isVisible()) {
    widget->resize(widget->size().expandedTo(widget->sizeHint()));
    widget->ensurePolished();
    if (QLayout* layout = widget->layout()) layout->activate();
  }
  if (!widget->grab().save(path, "PNG")) {
    ShowError(tr("Could not write %1").arg(path));
    return false;
  }
  return true;
}

}  // namespace ondrelxb
