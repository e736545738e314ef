/*
 * Checks that the JSON written for an admin view reads back as exactly that view. Reader turns the
 * input bytes into a TAdminView, and FormatAdminViewJson writes it out. StrictJsonParser then
 * reads the text into a JsonValue tree, while Expected builds the tree that should result directly
 * from the view, and the two are compared. Broken grammar and differing trees are both reported
 * through Require, and the parser relies on Require not returning when its condition is false.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzEntries.h"
#include "admin/AdminView.h"

namespace ondrelxb::fuzz {
namespace {

// The JSON the writer may produce: objects, arrays, strings, integers and null,
// nothing lenient.
struct JsonValue {
  // A string is the default kind, so code that builds one sets only the text.
  enum Kind { kString, kArray, kObject, kLiteral } kind = kString;
  std::string text;  // a string's text, or a literal's own (an integer, "null")
  std::vector<JsonValue> items;  // an array's items, or an object's member values
  std::vector<std::string> keys;  // an object's member names, in order

  bool operator==(const JsonValue& other) const {
    // Compares whole subtrees. Member names are compared in order, so an object with the same
    // members in another order is not equal.
    return kind == other.kind && text == other.text && items == other.items && keys == other.keys;
  }
  // Pushes to both vectors together, so that keys[i] always names items[i].
  void Add(std::string key, JsonValue value) {
    keys.push_back(std::move(key));
    items.push_back(std::move(value));
  }
};

// A recursive descent parser that makes one pass over the text. It keeps a view, so the text must
// outlive the parser.
class StrictJsonParser {
 public:
  explicit StrictJsonParser(std::string_view text) : s_(text) {}

  JsonValue Document() {
    JsonValue value = Value(0);
    // Trailing white space is allowed, which lets the document's final newline through; anything
    // else after the value is refused.
    SkipSpace();
    Require(pos_ == s_.size(), "JSON: text after the document");
    return value;
  }

 private:
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  // Skips white space before it looks, so blanks may stand before any bracket, comma or colon.
  // When the character differs, only the white space is consumed.
  bool Take(char c) {
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  JsonValue Value(int depth) {
    // The document itself is at depth 0, so 64 levels pass and the recursion stays bounded.
    Require(depth < 64, "JSON: nested too deep");
    SkipSpace();
    Require(pos_ < s_.size(), "JSON: value missing");
    JsonValue value;
    if (Take('{')) {
      value.kind = JsonValue::kObject;
      // The empty object is settled here, so the loop below can demand a member after each comma.
      // {"a":1,} therefore fails in String.
      if (Take('}')) return value;
      do {
        SkipSpace();
        std::string key = String();
        for (const std::string& seen : value.keys) Require(seen != key, "JSON: duplicate key");
        Require(Take(':'), "JSON: ':' missing");
        value.Add(std::move(key), Value(depth + 1));
      } while (Take(','));
      Require(Take('}'), "JSON: '}' missing");
    } else if (Take('[')) {
      value.kind = JsonValue::kArray;
      if (Take(']')) return value;
      do {
        value.items.push_back(Value(depth + 1));
      } while (Take(','));
      Require(Take(']'), "JSON: ']' missing");
    } else if (pos_ < s_.size() && s_[pos_] != '"') {
      // Whatever starts with no bracket or quote ends up here, so true and false are refused as
      // bad literals.
      value.kind = JsonValue::kLiteral;
      value.text = Literal();
    } else {
      value.text = String();
    }
    return value;
  }

  // null, or an integer as the JSON grammar has it: no plus sign, no leading zero.
  std::string Literal() {
    // Only the four letters are checked. In nullx the x is left over and then refused by the
    // caller, which expects a comma, a closing bracket or the end.
    if (s_.substr(pos_, 4) == "null") {
      pos_ += 4;
      return "null";
    }
    const std::size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    Require(pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9', "JSON: bad literal");
    const bool zero = s_[pos_] == '0';
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    // A number starting with 0 must be that one character. 0 passes, while 01 and -0 are both two
    // characters long and fail. A fraction such as 1.5 stops at the point, which the caller then
    // refuses.
    Require(!zero || pos_ - start == 1, "JSON: leading zero or minus zero");
    return std::string(s_.substr(start, pos_ - start));
  }

  unsigned Hex4() {
    Require(s_.size() - pos_ >= 4, "JSON: short \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        Require(false, "JSON: bad hex digit");
      }
    }
    return v;
  }

  // Writes one to four bytes depending on the size of the code point: U+00E9 becomes 0xC3 0xA9.
  // Surrogates have to be sorted out by the caller.
  static void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string String() {
    Require(pos_ < s_.size() && s_[pos_] == '"', "JSON: string expected");
    ++pos_;
    std::string out;
    // Plain characters are not copied one by one. runStart marks where the current run began, and
    // the run is appended when an escape or the closing quote ends it.
    std::size_t runStart = pos_;
    while (true) {
      Require(pos_ < s_.size(), "JSON: unterminated string");
      // Unsigned, because bytes from 0x80 up could be negative as char and would then fail the
      // control character check.
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') break;
      Require(c >= 0x20, "JSON: raw control character in a string");
      if (c != '\\') {
        ++pos_;
        continue;
      }
      out.append(s_.substr(runStart, pos_ - runStart));
      ++pos_;
      Require(pos_ < s_.size(), "JSON: escape at the end");
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            Require(s_.substr(pos_, 2) == "\\u", "JSON: lone high surrogate");
            pos_ += 2;
            const std::uint32_t low = Hex4();
            Require(low >= 0xDC00 && low <= 0xDFFF, "JSON: bad low surrogate");
            // Each half of the pair supplies ten bits. For D83D DE00 this is 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else {
            Require(cp < 0xDC00 || cp > 0xDFFF, "JSON: lone low surrogate");
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          Require(false, "JSON: unknown escape");
      }
      // The next run starts after the whole escape, so its source text is not copied along with
      // the decoded character.
      runStart = pos_;
    }
    out.append(s_.substr(runStart, pos_ - runStart));
    ++pos_;
    // The loop lets every byte from 0x80 up pass, so the encoding is checked once here on the
    // decoded text.
    Require(IsValidUtf8(out), "JSON: string is not UTF-8");
    return out;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// The writer's promise for bytes that are not UTF-8: each is read as Latin-1.
std::string AsUtf8(std::string_view raw) {
  // The choice is made for the whole string: a single invalid byte makes every high byte count as
  // Latin-1. The bytes C3 A9 stay as they are, but C3 A9 FF becomes three characters of two bytes
  // each.
  if (IsValidUtf8(raw)) return std::string(raw);
  std::string out;
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

JsonValue Str(std::string_view raw) {
  JsonValue v;
  v.text = AsUtf8(raw);
  return v;
}
// A decimal integer's digits without leading zeros, else null.
JsonValue Number(std::string_view raw) {
  // Works on the text and never converts to a machine integer, so a number of any length keeps all
  // its digits. -007 gives -7, while an empty text, a lone minus, +5 and 1.5 give null.
  JsonValue v;
  v.kind = JsonValue::kLiteral;
  std::string digits;
  bool negative = false;
  bool ok = !raw.empty();
  for (std::size_t i = 0; i < raw.size() && ok; ++i) {
    if (i == 0 && raw[i] == '-') {
      negative = true;
      ok = raw.size() > 1;
    } else if (raw[i] >= '0' && raw[i] <= '9') {
      if (!(digits.empty() && raw[i] == '0')) digits += raw[i];
    } else {
      ok = false;
    }
  }
  if (!ok) {
    v.text = "null";
  } else if (digits.empty()) {
    // Only zeros were read. The sign is dropped, so -0 is expected as 0, in line with the parser's
    // refusal of minus zero.
    v.text = "0";
  } else {
    v.text = (negative ? "-" : "") + digits;
  }
  return v;
}
JsonValue Arr() {
  JsonValue v;
  v.kind = JsonValue::kArray;
  return v;
}
JsonValue Obj() {
  JsonValue v;
  v.kind = JsonValue::kObject;
  return v;
}

JsonValue Rows(const std::vector<TAdminRow>& rows) {
  JsonValue list = Arr();
  for (const TAdminRow& row : rows) {
    JsonValue o = Obj();
    o.Add("caption", Str(row.caption));
    o.Add("query", Str(row.query));
    o.Add("value", Str(row.value));
    // The same value is expected twice, once as text and once as a number or null.
    o.Add("number", Number(row.value));
    list.items.push_back(std::move(o));
  }
  return list;
}

// What the document must read back as.
JsonValue Expected(const TAdminView& view) {
  JsonValue clients = Arr();
  for (const TAdminClient& client : view.clients) {
    JsonValue sessions = Arr();
    for (const TAdminSession& session : client.sessions) {
      JsonValue o = Obj();
      o.Add("name", Str(session.name));
      o.Add("counters", Rows(session.counters));
      sessions.items.push_back(std::move(o));
    }
    JsonValue o = Obj();
    o.Add("name", Str(client.name));
    o.Add("sessions", std::move(sessions));
    clients.items.push_back(std::move(o));
  }
  JsonValue topics = Arr();
  for (const TAdminTopic& topic : view.topics) {
    JsonValue o = Obj();
    o.Add("oid", Str(topic.oid));
    o.Add("xml", Str(topic.xml));
    topics.items.push_back(std::move(o));
  }
  JsonValue subscriptions = Arr();
  for (const std::string& id : view.subscriptions) subscriptions.items.push_back(Str(id));
  // The members are added in the order the document must have them, since the comparison depends
  // on it.
  JsonValue doc = Obj();
  doc.Add("host", Str(view.host));
  doc.Add("node", Rows(view.node));
  doc.Add("clients", std::move(clients));
  doc.Add("topics", std::move(topics));
  doc.Add("subscriptions", std::move(subscriptions));
  return doc;
}

// Reads counts and length-prefixed strings; a short input reads as zeros.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  // Uses one byte and returns its remainder, so the result lies between 0 and limit - 1. With a
  // limit of 64, the byte 69 gives 5.
  unsigned Count(unsigned limit) { return pos_ < data_.size() ? static_cast<unsigned char>(data_[pos_++]) % limit : 0; }
  std::string Text() {
    const std::size_t n = std::min<std::size_t>(Count(64), data_.size() - pos_);
    std::string text(data_.substr(pos_, n));
    pos_ += n;
    return text;
  }
  std::vector<TAdminRow> Rows() {
    std::vector<TAdminRow> rows(Count(4));
    // A braced list is evaluated from left to right, so the texts are taken from the input in a
    // fixed order.
    for (TAdminRow& row : rows) row = {Text(), Text(), Text()};
    return rows;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace

// The order of the reads below defines the input format, so changing it gives existing inputs
// another meaning. The limits allow up to two clients with two sessions each, two topics, and
// three subscriptions or rows per list.
void AdminJsonEntry(std::string_view data) {
  Reader in(data);
  TAdminView view;
  view.host = in.Text();
  view.node = in.Rows();
  view.clients.resize(in.Count(3));
  for (TAdminClient& client : view.clients) {
    client.name = in.Text();
    client.sessions.resize(in.Count(3));
    for (TAdminSession& session : client.sessions) {
      session.name = in.Text();
      session.counters = in.Rows();
    }
  }
  view.topics.resize(in.Count(3));
  for (TAdminTopic& topic : view.topics) topic = {in.Text(), in.Text()};
  view.subscriptions.resize(in.Count(4));
  for (std::string& id : view.subscriptions) id = in.Text();

  const std::string json = FormatAdminViewJson(view);
  // Checked separately because the parser skips trailing white space and would accept a document
  // without the newline.
  Require(!json.empty() && json.back() == '\n', "the document does not end its line");
  Require(StrictJsonParser(json).Document() == Expected(view), "the document does not read back as the view");
}

}  // namespace ondrelxb::fuzz
