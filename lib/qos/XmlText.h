#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace ondrelxb {

// Control characters other than TAB, LF and CR cannot appear in XML 1.0 at all,
// not even as character references.
constexpr bool IsXmlControl(unsigned char b) noexcept { return b < 0x20 && b != '\t' && b != '\n' && b != '\r'; }

// At p in valid UTF-8: the length of a U+FFFE or U+FFFF there, else 0.
std::size_t NonCharacterAt(std::string_view text, std::size_t p) noexcept;

// Text as a writer may put it into a document: UTF-8 (see AsUtf8) without the
// characters XML 1.0 cannot carry, which are dropped.
std::string_view AsXmlText(std::string_view text, std::string& scratch);

// Appends text as AsXmlText gives it, with & < > ' " escaped.
void AppendEscaped(std::string& out, std::string_view text);

// A value as the writers put it into a document: UTF-8, without the characters XML
// cannot carry, with & < > ' " escaped (the form the credentials travel in).
std::string XmlEscapedText(std::string_view text);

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
