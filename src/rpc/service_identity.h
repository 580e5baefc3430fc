// The manager routines of operations 0 and 1 of the mail store RPC interface: the
// service's label and its process id. The label is set once by the start-up and read by
// calls on any worker thread (it is kept under a lock).
#pragma once

#include <cstdint>
#include <string_view>

#include "mailstore/mail_store_result.h"

namespace vex::rpc {

using mailstore::MailStoreResult;

// The text GetServiceName answers; empty clears it.
void SetServiceLabel(std::string_view label);

// `name` holds 200 chars (or is null). Answers 1 for a missing buffer or a length below 1,
// 3 for a length above 199, 2 when no label is set, 3 when the label needs more than
// length - 1 characters; otherwise copies the label, ends the text at length - 1 and answers 0.
MailStoreResult GetServiceName(char* name, std::int32_t length);

// Answers 1 for a missing reference, else stores the process id and answers 0.
MailStoreResult GetServiceProcessId(std::int32_t* processId);

}  // namespace vex::rpc
