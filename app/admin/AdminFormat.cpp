#include <algorithm>
#include <cstdio>

#include "admin/AdminView.h"
#include "platform/Utf8.h"

namespace ondrelxb {

namespace {

std::string HexEscape(const char* format, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

class TJsonWriter {
 public:
  std::string Take() { return std::move(out_); }

  void Open(char bracket) {
    Separate();
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  // An empty pair closes on the same line, as [], since first_ is still true. Clearing first_
  // afterwards makes the next item of the enclosing bracket start with a comma.
  void Close(char bracket) {
    --depth_;
    if (!first_) NewLine();
    out_ += bracket;
    first_ = false;
  }
  void Key(std::string_view key) {
    Separate();
    String(key);
    out_ += ": ";
    afterKey_ = true;
  }
  void Value(std::string_view text) {
    Separate();
    String(text);
  }
  void Field(std::string_view key, std::string_view text) {
    Key(key);
    Value(text);
  }
  // A value that is JSON already (a number, null).
  void Literal(std::string_view json) {
    Separate();
    out_ += json;
  }

 private:
  // Called before each key, value and opening bracket. After a key it just clears the flag, so the
  // value stays on the key's line, and at depth 0 it writes nothing before the root.
  void Separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (!first_) out_ += ',';
    first_ = false;
    NewLine();
  }
  void NewLine() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  void String(std::string_view raw) { out_ += JsonString(raw); }

  std::string out_;
  int depth_ = 0;
  bool first_ = true;
  bool afterKey_ = false;
};

// The value as a JSON number when it is a decimal integer ("-" and digits only), else null.
std::string DecimalNumber(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  // An empty text, a lone "-", "+5" and "1.5" all end here.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return "null";
  // The cap keeps the last digit of an all-zero text: for "000" the search gives npos, min picks 2
  // and "0" remains.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));  // JSON has no leading zeros
  if (digits == "0") return "0";
  // The digits stay text, so a number of any length passes without rounding.
  return (negative ? "-" : "") + std::string(digits);
}

void WriteRows(TJsonWriter& w, std::string_view key, const std::vector<TAdminRow>& rows) {
  w.Key(key);
  w.Open('[');
  for (const TAdminRow& row : rows) {
    w.Open('{');
    w.Field("caption", row.caption);
    w.Field("query", row.query);
    w.Field("value", row.value);
    // The text in "value" is kept beside it; "number" is null when that text is no integer.
    w.Key("number");
    w.Literal(DecimalNumber(row.value));
    w.Close('}');
  }
  w.Close(']');
}

// Terminal-safe: control bytes other than tab are shown as \xNN.
std::string Printable(std::string_view raw) {
  std::string out;
  for (char ch : ToUtf8(raw)) {
    // Where char is signed, bytes above 0x7F would be negative and pass the test below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && ch != '\t') || c == 0x7F)
      out += HexEscape("\\x%02X", c);
    else
      out += ch;
  }
  return out;
}

// A value of several lines continues under its first line.
void AppendValue(std::string& out, std::string_view value, std::size_t indent) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t end = value.find('\n', start);
    std::string_view line = value.substr(start, end == std::string_view::npos ? end : end - start);
    // Drops the CR of a CRLF pair, which Printable would show as \x0D.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) {
      out += '\n';
      out.append(indent, ' ');
    }
    out += Printable(line);
    first = false;
    if (end == std::string_view::npos) break;
    // At most value.size(), which substr accepts: "a\n" thus gives a second, empty line holding
    // just the indent.
    start = end + 1;
  }
}

void AppendRows(std::string& out, const std::vector<TAdminRow>& rows, std::size_t indent) {
  std::size_t width = 0;
  // Widths are raw byte counts. With indent 2 and a widest caption of 10, a caption of 4 gets 8
  // spaces, and its value and continuation lines start at offset 14.
  for (const TAdminRow& row : rows) width = std::max(width, row.caption.size());
  for (const TAdminRow& row : rows) {
    out.append(indent, ' ');
    out += Printable(row.caption);
    out.append(width - row.caption.size() + 2, ' ');
    AppendValue(out, row.value, indent + width + 2);
    out += '\n';
  }
}

void AppendHeading(std::string& out, std::string_view title, std::size_t count) {
  out += title;
  out += " (" + std::to_string(count) + ")\n";
}

}  // namespace

std::string JsonString(std::string_view raw) {
  std::string scratch;
  const std::string_view text = AsUtf8(raw, scratch);
  std::string out = "\"";
  for (const char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
          out += HexEscape("\\u%04x", static_cast<unsigned char>(ch));
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

std::string FormatAdminViewJson(const TAdminView& view) {
  TJsonWriter w;
  w.Open('{');
  w.Field("host", view.host);
  WriteRows(w, "node", view.node);
  w.Key("clients");
  w.Open('[');
  for (const TAdminClient& client : view.clients) {
    w.Open('{');
    w.Field("name", client.name);
    w.Key("sessions");
    w.Open('[');
    for (const TAdminSession& session : client.sessions) {
      w.Open('{');
      w.Field("name", session.name);
      WriteRows(w, "counters", session.counters);
      w.Close('}');
    }
    w.Close(']');
    w.Close('}');
  }
  w.Close(']');
  w.Key("topics");
  w.Open('[');
  for (const TAdminTopic& topic : view.topics) {
    w.Open('{');
    w.Field("oid", topic.oid);
    w.Field("xml", topic.xml);
    w.Close('}');
  }
  w.Close(']');
  w.Key("subscriptions");
  w.Open('[');
  for (const std::string& id : view.subscriptions) w.Value(id);
  w.Close(']');
  w.Close('}');
  std::string out = w.Take();
  out += '\n';
  return out;
}

std::string FormatAdminViewText(const TAdminView& view) {
  std::string out = "Server " + Printable(view.host) + "\n";
  AppendRows(out, view.node, 2);
  AppendHeading(out, "Clients", view.clients.size());
  for (const TAdminClient& client : view.clients) {
    out += "  " + Printable(client.name) + "\n";
    for (const TAdminSession& session : client.sessions) {
      out += "    " + Printable(session.name) + "\n";
      AppendRows(out, session.counters, 6);
    }
  }
  AppendHeading(out, "Topics", view.topics.size());
  for (const TAdminTopic& topic : view.topics) {
    out += "  " + Printable(topic.oid) + "\n";
    // Empty when the view was loaded without options.topics; the oid line then stands alone.
    if (!topic.xml.empty()) {
      out += "    ";
      AppendValue(out, topic.xml, 4);
      out += '\n';
    }
  }
  AppendHeading(out, "Subscriptions", view.subscriptions.size());
  for (const std::string& id : view.subscriptions) out += "  " + Printable(id) + "\n";
  return out;
}

std::string HumanUptime(long long seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  const long long days = seconds / 86400, hours = seconds % 86400 / 3600, minutes = seconds % 3600 / 60;
  std::string out;
  if (days > 0) out += std::to_string(days) + " d ";
  if (days > 0 || hours > 0) out += std::to_string(hours) + " h ";
  return out + std::to_string(minutes) + " min";
}

std::string HumanBytes(long long bytes) {
  constexpr double kKi = 1024.0;
  const double b = static_cast<double>(bytes);
  char text[32];
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (b < kKi * kKi) {
    std::snprintf(text, sizeof text, "%.1f KiB", b / kKi);
  } else if (b < kKi * kKi * kKi) {
    std::snprintf(text, sizeof text, "%.1f MiB", b / (kKi * kKi));
  } else {
    std::snprintf(text, sizeof text, "%.2f GiB", b / (kKi * kKi * kKi));
  }
  return text;
}

}  // namespace ondrelxb
