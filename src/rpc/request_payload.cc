/*
 * Turns the transcoder's status into the mail store's result codes, logging one warning for a
 * payload that fails.
 */
#include "rpc/request_payload.h"

#include <cstdint>

#include "logging/log_call.h"
#include "transcoder/payload_transcoder.h"

namespace vex::rpc {

mailstore::MailStoreResult DecodeRequestPayload(std::u16string_view call, std::u16string_view payload,
                                                std::size_t max_text_bytes, std::u16string& text) {
  // The status starts as success and DecodeText gets its address, so the test after the call sees
  // any failure reported there.
  int status = vex::kTranscodeOk;
  text = vex::DecodeText(payload.data(), payload.size(), &status, max_text_bytes);
  if (status == vex::kTranscodeOk) return mailstore::MailStoreResult::kSuccess;
  // A view need not end in a zero unit, but %s reads up to one, hence the copy.
  const std::u16string name(call);
  if (status == vex::kTranscodeTextTooLarge) {
    vex::LogMessageW(vex::kLogLevelWarning,
                     u"%s - the payload of %I64u bytes decodes to more than %I64u bytes of text "
                     u"(\"MaxPayloadTextBytes\"); it is taken as damaged.",
                     name.c_str(), std::uint64_t{payload.size() * 2}, std::uint64_t{max_text_bytes});
  } else {
    // The size is doubled because the view counts two-byte units: 10 units are logged as 20 bytes.
    vex::LogMessageW(vex::kLogLevelWarning, u"%s - the payload of %I64u bytes does not decode (status %d).",
                     name.c_str(), std::uint64_t{payload.size() * 2}, status);
  }
  return mailstore::MailStoreResult::kUserDataUnavailable;
}

}  // namespace vex::rpc
