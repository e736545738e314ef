#include "console/ConsoleFormat.h"

#include <QDateTime>
#include <QLocale>

#include "MainFrmShared.h"

namespace ondrelxb {

QString HumanUptime(long long seconds) {
  if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
  const long long days = seconds / 86400;
  const long long hours = seconds % 86400 / 3600;
  const long long minutes = seconds % 3600 / 60;
  QStringList parts;
  if (days > 0) parts << QStringLiteral("%1 d").arg(days);
  if (days > 0 || hours > 0) parts << QStringLiteral("%1 h").arg(hours);
  parts << QStringLiteral("%1 min").arg(minutes);
  return parts.join(' ');
}

QString HumanBytes(long long bytes) {
  constexpr double kKi = 1024.0;
  const double b = static_cast<double>(bytes);
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  if (b < kKi * kKi) return QStringLiteral("%1 KiB").arg(b / kKi, 0, 'f', 1);
  if (b < kKi * kKi * kKi) return QStringLiteral("%1 MiB").arg(b / (kKi * kKi), 0, 'f', 1);
  return QStringLiteral("%1 GiB").arg(b / (kKi * kKi * kKi), 0, 'f', 2);
}

namespace {

QDateTime ParseServerTime(const QString& server) {
  // The server names no zone: its wall time is read as the viewer's.
  return QDateTime::fromString(server, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString ShownTime(const QDateTime& when) {
  return QLocale().toString(when.date(), QLocale::ShortFormat) + ' ' + when.toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

QString HumanTimestamp(const QString& server) {
  const QDateTime when = ParseServerTime(server);
  return when.isValid() ? ShownTime(when) : server;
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
      return {ok ? HumanBytes(number) : raw, raw, ok ? QVariant(number) : QVariant(raw), {}};
    case ConsoleUnit::kSeconds:
      return {ok ? HumanUptime(number) : raw, raw, ok ? QVariant(number) : QVariant(raw), {}};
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
