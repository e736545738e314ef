/*
 * Turns JSON text into a tree of Json values by recursive descent. JsonParser keeps one cursor
 * into the text: Document reads a single value and accepts nothing but white space after it, while
 * Value calls itself for members and elements. Malformed text ends in an exception, and the cursor
 * is not set back, so a parser serves one Document call.
 */
#pragma once

// Just enough JSON to read back what the programs print: objects, arrays, strings,
// numbers, literals. \u escapes below 0x80 become that byte (NUL included).

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace ondrelxb::testing {

// A default Json is null, the first alternative. The typed accessors throw std::bad_variant_access
// when another kind is held.
struct Json {
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>, std::map<std::string, Json>> v;
  // A missing key throws std::out_of_range; nothing is inserted.
  const Json& operator[](const std::string& key) const { return std::get<std::map<std::string, Json>>(v).at(key); }
  const std::vector<Json>& Array() const { return std::get<std::vector<Json>>(v); }
  const std::string& Str() const { return std::get<std::string>(v); }
  double Num() const { return std::get<double>(v); }
  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(v); }
  bool Has(const std::string& key) const { return std::get<std::map<std::string, Json>>(v).count(key) != 0; }
};

class JsonParser {
 public:
  // Keeps a reference, not a copy: the text must outlive the parser.
  explicit JsonParser(const std::string& text) : s_(text) {}
  Json Document() {
    Json j = Value();
    Skip();
    // With "{} x" the value ends at 2, Skip moves to 3 of 4, and the call fails there.
    if (pos_ != s_.size()) Fail("trailing text");
    return j;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("JSON: " + what + " at " + std::to_string(pos_));
  }
  void Skip() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
  }
  // White space before the character is consumed even when the answer is false.
  bool Eat(char c) {
    Skip();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Eat(c)) Fail(std::string("expected ") + c);
  }
  Json Value() {
    Skip();
    if (pos_ >= s_.size()) Fail("unexpected end");
    const char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      std::map<std::string, Json> object;
      if (!Eat('}')) {
        do {
          Skip();
          std::string key = String();
          Expect(':');
          // A repeated key keeps its last value.
          object[key] = Value();
        } while (Eat(','));
        Expect('}');
      }
      return {object};
    }
    if (c == '[') {
      ++pos_;
      std::vector<Json> array;
      if (!Eat(']')) {
        do array.push_back(Value());
        while (Eat(','));
        Expect(']');
      }
      return {array};
    }
    if (c == '"') return {String()};
    for (const auto& [word, value] : {std::pair<const char*, Json>{"true", {true}}, {"false", {false}}, {"null", {nullptr}}}) {
      if (s_.compare(pos_, std::strlen(word), word) == 0) {
        pos_ += std::strlen(word);
        return value;
      }
    }
    // The number is parsed from the rest of the text, and used says how far it went: for "12,3" it
    // is 2, leaving the cursor on the comma. Without a number, stod itself throws
    // std::invalid_argument.
    std::size_t used = 0;
    const double number = std::stod(s_.substr(pos_), &used);
    pos_ += used;
    return {number};
  }
  std::string String() {
    if (pos_ >= s_.size() || s_[pos_] != '"') Fail("expected string");
    ++pos_;
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
      // refused here.
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in string");
      if (c == '\\') {
        if (pos_ >= s_.size()) Fail("bad escape");
        const char e = s_[pos_++];
        static const std::map<char, char> simple = {{'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'b', '\b'},
                                                    {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}};
        if (e == 'u') {
          if (pos_ + 4 > s_.size()) Fail("bad \\u escape");
          const unsigned code = std::stoul(s_.substr(pos_, 4), nullptr, 16);
          pos_ += 4;
          out += code < 0x80 ? static_cast<char>(code) : '?';
          continue;
        }
        if (simple.count(e) == 0) Fail("bad escape");
        c = simple.at(e);
      }
      out += c;
    }
    if (pos_ >= s_.size()) Fail("unterminated string");
    ++pos_;
    return out;
  }

  const std::string& s_;
  std::size_t pos_ = 0;
};

}  // namespace ondrelxb::testing
