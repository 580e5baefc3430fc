// Imports a JSON document into a mail system, exports it, and rolls everything back, so
// that every input starts from the same empty mail system.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/mapi/embedded/mail_system_json.h"

namespace {

mapi::MailSystem* Shared() {
  static std::shared_ptr<mapi::MailSystem> ms = [] {
    char dir[] = "/tmp/quillet-mailsys-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    std::shared_ptr<mapi::MailSystem> m;
    if (mapi::MailSystem::Create(std::string(dir) + "/fuzz.db", &m) != mapi::S_OK) std::abort();
    return m;
  }();
  return ms.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mapi::MailSystem* ms = Shared();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ms->RunInTransaction([&] {
    std::string error, out;
    if (mapi::SUCCEEDED(mapi::ImportMailSystemJson(*ms, text, &error))) {
      if (mapi::FAILED(mapi::ExportMailSystemJson(*ms, std::nullopt, &out))) std::abort();
    }
    return mapi::MAPI_E_USER_CANCEL;  // undo the import
  });
  return 0;
}
