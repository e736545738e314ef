/*
 * Turns table models into CSV text, splits CSV text into records and writes text to disk. ModelCsv
 * builds a header and one record per model row through CsvRecord, which quotes the fields that
 * need it; ReadCsv undoes that quoting character by character.
 */
#include "console/ConsoleExport.h"

#include <QAbstractItemModel>
#include <QSaveFile>

#include "console/ConsoleTableModel.h"

namespace ondrelxb {

QString CsvRecord(const QStringList& fields) {
  QStringList out;
  for (const QString& field : fields) {
    const bool quote = field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r');
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    out << (quote ? '"' + QString(field).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + '"' : field);
  }
  return out.join(',') + QStringLiteral("\r\n");
}

std::vector<QStringList> ReadCsv(const QString& text) {
  std::vector<QStringList> records;
  QStringList record;
  QString field;
  bool quoted = false;
  bool any = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      // Two quotes in a quoted field stand for one; a single one ends the quoting.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
      continue;
    }
    // Marks a record as begun: text ending in a line break then adds no empty record, while a last
    // line without one is still kept.
    any = true;
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record << field;
      field.clear();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      record << field;
      records.push_back(record);
      record.clear();
      field.clear();
      any = false;
    } else {
      field += c;
    }
  }
  if (any || !field.isEmpty() || !record.isEmpty()) {
    record << field;
    records.push_back(record);
  }
  return records;
}

QString ModelCsv(const QAbstractItemModel& model) {
  QStringList header;
  for (int c = 0; c < model.columnCount(); ++c) header << model.headerData(c, Qt::Horizontal).toString();
  QString out = CsvRecord(header);
  for (int r = 0; r < model.rowCount(); ++r) {
    QStringList fields;
    for (int c = 0; c < model.columnCount(); ++c) {
      fields << model.index(r, c).data(ConsoleTableModel::kRawRole).toString();
    }
    out += CsvRecord(fields);
  }
  return out;
}

bool WriteTextFile(const QString& path, const QByteArray& text, QString& error) {
  QSaveFile file(path);
  // QSaveFile replaces the target only on commit, so a failed write leaves an existing file as it
  // was.
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace ondrelxb
