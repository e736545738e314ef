#pragma once

// Values in human units; the server's raw text stays beside them.

#include <QString>
#include <QVariant>

#include <string_view>

namespace ondrelxb {

// The server's "2026-12-16 06:43:17.545" (any fraction of a second, or none) in the viewer's
// locale; the text itself when it is not one. Every date the server sends goes through here.
QString HumanTimestamp(const QString& server);
// What a node value is called ("?freeMem": "Free Memory"), never the bare query.
QString NodeCaption(std::string_view query);

// A cell: what is shown, the server's text, and what it sorts by.
struct ConsoleCell {
  QString display;
  QString raw;
  QVariant sortKey;
  QString tip;  // empty: the raw text
};

enum class ConsoleUnit { kText, kNumber, kBytes, kSeconds, kTimestamp, kRate };

// na: the server does not know the property ("n/a", sorting first; raw is the server's reason).
ConsoleCell MakeCell(const QString& raw, ConsoleUnit unit, bool na = false);
// A node value's caption cell: the caption shown, the query as its raw text and tooltip.
ConsoleCell CaptionCell(std::string_view query);
// A query the server refused for another reason than an unknown property: "error",
// sorting first, with the server's message as raw text and tooltip.
ConsoleCell FailedCell(const QString& reason);

}  // namespace ondrelxb
