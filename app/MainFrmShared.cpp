#include "MainFrmShared.h"

#include <QIcon>
#include <QTableWidget>
#include <QTreeWidget>

#include "platform/Utf8.h"

namespace ondrelxb::mainform {

QString ToQString(std::string_view text) {
  const auto size = static_cast<qsizetype>(text.size());
  return IsValidUtf8(text) ? QString::fromUtf8(text.data(), size) : QString::fromLatin1(text.data(), size);
}

std::string ToStdString(const QString& text) { return text.toUtf8().toStdString(); }

QString ShownText(const QString& text) {
  if (text.size() <= kShownChars) return text;
  return text.left(kShownChars) + QStringLiteral("… (%1 more characters)").arg(text.size() - kShownChars);
}

QTreeWidgetItem* NewNode(const std::string& text, const QIcon& icon, int image) {
  auto* node = new QTreeWidgetItem(QStringList{ToQString(text)});
  node->setIcon(0, icon);
  node->setData(0, TMainForm::kImageIndexRole, image);
  node->setData(0, kServerNameRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  return node;
}

QTableWidgetItem* ValueItem(const std::string& value) {
  if (value.empty()) return new QTableWidgetItem(QStringLiteral(" "));
  QString text = ShownText(ToQString(value));
  qsizetype start = 0;
  while (start < text.size() && (text[start] == '\n' || text[start] == '\r')) ++start;
  if (start < text.size()) text.remove(0, start);
  auto* item = new QTableWidgetItem(text);
  if (text.contains('\n')) item->setToolTip(text);
  return item;
}

std::string NodeText(const QTreeWidgetItem* node) {
  const QVariant name = node->data(0, kServerNameRole);
  if (name.isValid()) return name.toByteArray().toStdString();
  return ToStdString(node->text(0));
}

void ExpandAll(QTreeWidgetItem* node) {
  if (node->childCount() == 0) return;
  node->setExpanded(true);
  for (int i = 0; i < node->childCount(); ++i) ExpandAll(node->child(i));
}

void EmptyGrid(QTableWidget* grid) {
  grid->setRowCount(0);
  grid->setRowCount(1);
}

void RemoveLastRow(QTableWidget* grid) { grid->setRowCount(grid->rowCount() - 1); }

}  // namespace ondrelxb::mainform
