#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "FuzzEntries.h"
#include "client/zvOndrelXBCore.h"
#include "qos/ZvXmlConverter.h"

namespace ondrelxb::fuzz {
namespace {

// Written apart from the code under test so that a shared mistake does not hide.
std::string Unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (const auto& [entity, ch] : kEntities) {
      if (text.compare(i, entity.size(), entity) == 0) {
        out += ch;
        i += entity.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

std::string EscapeLtGtAmp(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::size_t HeadLength(std::string_view message) {
  constexpr std::string_view kHead = "Error: (";
  if (message.substr(0, kHead.size()) != kHead) return 0;
  std::size_t pos = kHead.size();
  if (pos < message.size() && message[pos] == '-') ++pos;
  const std::size_t digits = pos;
  while (pos < message.size() && message[pos] >= '0' && message[pos] <= '9') ++pos;
  return pos > digits && message.substr(pos, 2) == ") " ? pos + 2 : 0;
}

bool Contains(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

}  // namespace

// Input: one byte whose low four bits give the password's length, the password, then
// the server's text. Short passwords are the ones that garble a text when masked.
void SecretMaskEntry(std::string_view data) {
  if (data.empty()) return;
  const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(data[0]) & 0x0F, data.size() - 1);
  const std::string password(data.substr(1, length));
  const std::string message(data.substr(1 + length));

  const std::string out = RedactLoginSecrets(message, password);
  Require(RedactLoginSecrets(message, password) == out, "masking is not deterministic");
  Require(RedactLoginSecrets(out, password) == out, "masking a masked text changes it");

  const std::size_t head = HeadLength(message);
  Require(out.compare(0, head, message, 0, head) == 0, "the error number's head changed");
  const std::string_view rest = std::string_view(out).substr(head);
  const bool withheld = rest == kPasswordWithheld;

  const std::string sent = XmlEscapedText(password);
  const std::string read = Unescape(sent);
  const std::string forms[] = {password, sent, read, EscapeLtGtAmp(read), XmlEscapedText(sent)};
  if (!withheld) {
    for (const std::string& form : forms) Require(!Contains(rest, form), "a form of the password survives the masking");
  }

  // A text without credential tags comes through unchanged, or withheld whole when
  // it holds the password; it is never masked piecewise.
  const std::string_view text = std::string_view(message).substr(head);
  bool tags = false;
  for (std::string_view tag : {"<securityService", "&lt;securityService", "<passwd", "&lt;passwd"}) {
    tags = tags || Contains(text, tag);
  }
  if (!tags) {
    bool holdsPassword = false;
    for (const std::string& form : forms) holdsPassword = holdsPassword || Contains(text, form);
    Require(holdsPassword ? withheld : out == message, "a text without credential tags was changed");
  }
}

}  // namespace ondrelxb::fuzz
