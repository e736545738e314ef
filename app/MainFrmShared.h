#pragma once

// What the main window's parts share: tree nodes, text conversion, the busy indicator, grid rows.

#include <QProgressBar>
#include <QString>

#include <string>
#include <string_view>

#include "MainFrm.h"

class QIcon;
class QTableWidget;
class QTreeWidgetItem;

namespace ondrelxb::mainform {

// A fill or load whose view was rebuilt by a handler run inside its wait; it ends quietly.
class TSuperseded {};

QString ToQString(std::string_view text);
std::string ToStdString(const QString& text);

// The name the server gave, as its bytes: what the queries use, whatever the shown text
// (a label, a name that is not valid UTF-8).
constexpr int kServerNameRole = TMainForm::kImageIndexRole + 1;

// A cell shows at most this much of a value: a list of 100,000 names would be laid out
// whole at every paint. The rest is told, not shown.
inline constexpr qsizetype kShownChars = 2000;
QString ShownText(const QString& text);
// A grid's cell of a value: one line; a value that starts with line breaks (a topic's dump
// does) shows from its first text, and the whole of it is the tooltip.
QTableWidgetItem* ValueItem(const std::string& value);

QTreeWidgetItem* NewNode(const std::string& text, const QIcon& icon, int image);
std::string NodeText(const QTreeWidgetItem* node);
void ExpandAll(QTreeWidgetItem* node);

void EmptyGrid(QTableWidget* grid);
void RemoveLastRow(QTableWidget* grid);

// Keeps the busy indicator up while a request waits.
class TBusy {
 public:
  TBusy(int& count, QProgressBar* bar) : count_(count), bar_(bar) {
    if (count_++ == 0 && bar_) bar_->show();
  }
  ~TBusy() {
    if (--count_ == 0 && bar_) bar_->hide();
  }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  int& count_;
  QProgressBar* bar_;
};

}  // namespace ondrelxb::mainform
