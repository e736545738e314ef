#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ondrelxb {

// A reply text that is not well-formed XML; the message is the parser's.
class XmlParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Control characters other than TAB, LF and CR cannot appear in XML 1.0 at all,
// not even as character references.
constexpr bool IsXmlControl(unsigned char b) noexcept { return b < 0x20 && b != '\t' && b != '\n' && b != '\r'; }

// At p in valid UTF-8: the length of a U+FFFE or U+FFFF there, else 0.
std::size_t NonCharacterAt(std::string_view text, std::size_t p) noexcept;

// UTF-8 (see AsUtf8) without the characters XML 1.0 cannot carry, which are dropped.
std::string_view AsXmlText(std::string_view text, std::string& scratch);

// Names a written value in errors: a field ("key oid"), or an attribute of an element.
struct XmlField {
  std::string_view name;
  std::string_view element = {};  // set: name is an attribute of this element

  std::string Describe() const;
};

// Text as a writer puts it into a document: UTF-8 (see AsUtf8), unchanged. A value
// holding a character XML 1.0 cannot carry raises ConversionError naming the field,
// never the value (it may be a password).
std::string_view CheckedXmlText(std::string_view text, std::string& scratch, const XmlField& field);

// Appends CheckedXmlText's text with & < > ' " escaped.
void AppendEscaped(std::string& out, std::string_view text, const XmlField& field);

// A value as AsXmlText gives it, with & < > ' " escaped: the form a credential travels
// in, for finding it in texts. Never raises.
std::string XmlEscapedText(std::string_view text);

// Where raw document text stood: what may appear in it differs.
enum class XmlTextKind {
  kCharacterData,   // references resolved
  kAttributeValue,  // references resolved; no '<'
  kVerbatim,        // CDATA, comments, processing instructions: no references
};

// Checks raw text of a parsed document (line ends already normalised): every character
// one XML 1.0 allows, every '&' a predefined entity or a reference to such a character.
// Returns the fault, or nullptr; out then holds the text with its references resolved
// when it had any (resolved is set), else it is left alone.
const char* ResolveXmlText(std::string_view raw, XmlTextKind kind, std::string& out, bool& resolved);

// Ends every line, the last one included, with CR LF (CR, LF and CR LF count as breaks).
class CrLfWriter final : public pugi::xml_writer {
 public:
  explicit CrLfWriter(std::string& out) : out_(out) {}

  void write(const void* data, std::size_t size) override;
  void Finish();

 private:
  std::string& out_;
  bool afterCr_ = false;
};

}  // namespace ondrelxb
