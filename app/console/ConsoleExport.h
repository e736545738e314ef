#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class QAbstractItemModel;

namespace ondrelxb {

// One CSV record: fields quoted where they hold a comma, a quote or a line break.
QString CsvRecord(const QStringList& fields);
// The records of a CSV text (quoted fields may span lines).
std::vector<QStringList> ReadCsv(const QString& text);
// A header record, then each row's server text (kRawRole), in the model's order.
QString ModelCsv(const QAbstractItemModel& model);
// Writes text as UTF-8; false with the reason in error when it cannot.
bool WriteTextFile(const QString& path, const QByteArray& text, QString& error);

}  // namespace ondrelxb
