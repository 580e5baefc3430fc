// RedirectionOptions: a user's choices of folder redirection to the handheld as the
// UserConfig row, the handheld configuration message and the redirection documents
// carry them. A value type; belongs to one request.
#pragma once

#include <cstdint>

namespace exchange {

struct RedirectionOptions {
  // Redirect only the selected folders (else every mail folder, the Inbox always).
  bool redirect_from_selected = false;
  bool redirect_sent_items = false;
  std::int32_t selected_folder_count = 0;
  // Seconds since 1970-01-01 UTC.
  std::int64_t selected_folder_time = 0;
  std::int64_t sent_items_activation_time = 0;
};

}  // namespace exchange
