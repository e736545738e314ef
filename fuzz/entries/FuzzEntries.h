#pragma once

// The fuzz entry points, shared by the libFuzzer programs and the regression test
// that replays saved inputs. An entry returns normally for any input the code under
// test handles as documented; anything else escapes as an exception (or a sanitizer
// report), which both drivers treat as a finding.

#include <stdexcept>
#include <string_view>

namespace ondrelxb::fuzz {

// A property of the code under test that did not hold.
class Finding : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

inline void Require(bool condition, const char* what) {
  if (!condition) throw Finding(what);
}

using EntryFunction = void (*)(std::string_view data);

struct Entry {
  std::string_view name;  // also the folder name under fuzz/corpus and fuzz/regressions
  EntryFunction run;
};

void ParseMessageEntry(std::string_view data);
void ReaderFramingEntry(std::string_view data);
void ConnectReturnQosEntry(std::string_view data);
void PublishReturnQosEntry(std::string_view data);
void SubscribeReturnQosEntry(std::string_view data);
void UnSubscribeReturnQosEntry(std::string_view data);
void UpdateQosEntry(std::string_view data);
void AdminListEntry(std::string_view data);
void XbsimFrameEntry(std::string_view data);
void OnMessageEntry(std::string_view data);
void SecretMaskEntry(std::string_view data);
void AdminJsonEntry(std::string_view data);

inline constexpr Entry kEntries[] = {
    {"parse_message", ParseMessageEntry},
    {"reader_framing", ReaderFramingEntry},
    {"xml_connect_return", ConnectReturnQosEntry},
    {"xml_publish_return", PublishReturnQosEntry},
    {"xml_subscribe_return", SubscribeReturnQosEntry},
    {"xml_unsubscribe_return", UnSubscribeReturnQosEntry},
    {"xml_update", UpdateQosEntry},
    {"admin_list", AdminListEntry},
    {"xbsim_frame", XbsimFrameEntry},
    {"on_message", OnMessageEntry},
    {"secret_mask", SecretMaskEntry},
    {"admin_json", AdminJsonEntry},
};

}  // namespace ondrelxb::fuzz
