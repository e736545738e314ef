#include "console/ConsoleFormat.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <array>
#include <utility>

#include "MainFrmShared.h"
#include "admin/AdminView.h"

namespace ondrelxb {

namespace {

QDateTime ParseServerTime(const QString& server) {
  // A server writes "…18:26:01.65" as readily as "….650" or nine digits, or no fraction at all.
  static const QRegularExpression kStamp(
      QStringLiteral(R"(^\s*(\d{4})-(\d\d)-(\d\d)[ T](\d\d):(\d\d)(?::(\d\d)(?:[.,](\d{1,9}))?)?\s*$)"));
  const QRegularExpressionMatch m = kStamp.match(server);
  if (!m.hasMatch()) return {};
  const auto part = [&m](int i) { return m.captured(i).toInt(); };
  const int ms = m.captured(7).isEmpty() ? 0 : (m.captured(7) + QStringLiteral("00")).left(3).toInt();
  // The server names no zone: its wall time is read as the viewer's.
  const QDateTime when(QDate(part(1), part(2), part(3)), QTime(part(4), part(5), part(6), ms));
  return when.isValid() ? when : QDateTime();
}

QString ShownTime(const QDateTime& when) {
  return QLocale().toString(when.date(), QLocale::ShortFormat) + ' ' + when.toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

QString HumanTimestamp(const QString& server) {
  const QDateTime when = ParseServerTime(server);
  return when.isValid() ? ShownTime(when) : server;
}

QString NodeCaption(std::string_view query) {
  for (const TAdminQuery& q : kNodeQueries)
    if (q.query == query) return QString::fromUtf8(q.caption.data(), static_cast<qsizetype>(q.caption.size()));
  static const std::array<std::pair<std::string_view, const char*>, 5> kLive{{
      {"?serverTimestamp", "Server Time"},
      {"?usedMem", "Used Memory"},
      {"?totalMem", "Total Memory"},
      {"?maxMem", "Max. Memory"},
      {"?numSubscriptions", "Subscriptions"},
  }};
  for (const auto& [q, caption] : kLive)
    if (q == query) return QString::fromUtf8(caption);
  // An unknown query still reads as words: "?numSubscriptions" gives "Num Subscriptions".
  QString words;
  for (const char c : query) {
    if (c == '?' || c == '/') continue;
    if (words.isEmpty()) words += QChar(c).toUpper();
    else if (c >= 'A' && c <= 'Z') words += QStringLiteral(" ") + QChar(c);
    else words += QChar(c);
  }
  return words.isEmpty() ? QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size())) : words;
}

ConsoleCell CaptionCell(std::string_view query) {
  const QString raw = QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size()));
  const QString caption = NodeCaption(query);
  return {caption, raw, caption.toLower(), raw};
}

ConsoleCell FailedCell(const QString& reason) { return {QStringLiteral("error"), reason, QVariant(), reason}; }

ConsoleCell MakeCell(const QString& raw, ConsoleUnit unit, bool na) {
  if (raw.size() > mainform::kShownChars) {
    // A long list: shown and told in part, whole in the raw text that copies and exports take.
    ConsoleCell cell = MakeCell(QString(), unit, na);
    cell.display = cell.tip = mainform::ShownText(raw);
    cell.raw = raw;
    cell.sortKey = raw.left(mainform::kShownChars).toLower();
    return cell;
  }
  if (na) return {QStringLiteral("n/a"), QStringLiteral("n/a"), QVariant(), raw.isEmpty() ? QStringLiteral("n/a") : raw};
  bool ok = false;
  const long long number = raw.toLongLong(&ok);
  switch (unit) {
    case ConsoleUnit::kText:
      return {raw, raw, raw.toLower(), {}};
    case ConsoleUnit::kNumber:
      return {raw, raw, ok ? QVariant(number) : QVariant(raw), {}};
    case ConsoleUnit::kBytes:
      return {ok ? QString::fromStdString(HumanBytes(number)) : raw, raw, ok ? QVariant(number) : QVariant(raw), {}};
    case ConsoleUnit::kSeconds:
      return {ok ? QString::fromStdString(HumanUptime(number)) : raw, raw, ok ? QVariant(number) : QVariant(raw), {}};
    case ConsoleUnit::kTimestamp: {
      const QDateTime when = raw.isEmpty() ? QDateTime() : ParseServerTime(raw);
      if (!when.isValid()) return {raw, raw, QVariant(raw), {}};
      return {ShownTime(when), raw, QVariant(when.toMSecsSinceEpoch()), {}};
    }
    case ConsoleUnit::kRate: {
      const double rate = raw.toDouble(&ok);
      return {ok ? QStringLiteral("%1/s").arg(rate, 0, 'f', 1) : raw, raw, ok ? QVariant(rate) : QVariant(), {}};
    }
  }
  return {raw, raw, raw, {}};
}

}  // namespace ondrelxb
