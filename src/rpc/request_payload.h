// The decoding of the payload a client sends with operations 4 and 7 of the mail store
// RPC interface: DecodeText with the registry's key, under the bound on a payload's text
// that the service reads at start ("MaxPayloadTextBytes", ReadOperationSettings).
// Stateless; any worker thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mailstore/mail_store_result.h"

namespace vex::rpc {

// Fills `text` with the decoded payload and answers kSuccess. A payload that does not
// decode leaves `text` empty and answers kUserDataUnavailable (4), the answer to a
// damaged document, with one line at kLogLevelWarning naming `call`. A payload whose text would
// pass `max_text_bytes` is such a payload: decoding stops at the first block past the
// bound, without memory for more, and the line gives the payload's size and the bound.
mailstore::MailStoreResult DecodeRequestPayload(std::u16string_view call, std::u16string_view payload,
                                                std::size_t max_text_bytes, std::u16string& text);

}  // namespace vex::rpc
