// Feeds a byte stream to one server connection of the mail store interface: the PDU
// parser, binds and alter contexts, reassembly, and the unmarshalling of every operation.
// The first byte sets how many bytes arrive at a time (0: all at once).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "platform/dcerpc/association.h"
#include "platform/dcerpc/pdu.h"
#include "rpc/mail_store_dispatcher.h"
#include "rpc/mail_store_interface.h"
#include "rpc/service_identity.h"

namespace {

struct Setup {
  Setup() {
    vex::rpc::SetServiceLabel("Quillet Mail Store Service");
    registry.Register(vex::rpc::MailStoreInterface(), std::make_shared<vex::rpc::MailStoreDispatcher>(), 1234);
    config.max_fragment = 5840;
    config.max_request_bytes = 64 * 1024;
    config.ndr.max_out_array_bytes = 8 * 1024;
    config.secondary_address = "\\PIPE\\KelvMailstore";
  }
  vex::rpc::InterfaceRegistry registry;
  vex::rpc::AssociationConfig config;
};

// Every reply the server writes is a sequence of whole PDUs that fit the fragment size.
void CheckReplies(const std::vector<std::uint8_t>& out) {
  std::size_t pos = 0;
  while (pos < out.size()) {
    vex::rpc::pdu::Header h;
    if (!vex::rpc::pdu::ParseHeader(std::span(out).subspan(pos), h) || h.frag_length < 16 ||
        h.frag_length > out.size() - pos || h.frag_length > 5840) {
      std::abort();
    }
    pos += h.frag_length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  std::size_t chunk = data[0] == 0 ? size : data[0];
  std::span<const std::uint8_t> stream(data + 1, size - 1);
  vex::rpc::Association association(setup.registry, setup.config);
  std::vector<std::uint8_t> input;
  for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
    auto part = stream.subspan(pos, std::min(chunk, stream.size() - pos));
    input.insert(input.end(), part.begin(), part.end());
    std::vector<std::uint8_t> out;
    for (;;) {
      vex::rpc::PendingCall call;
      auto step = association.Process(input, out, call);
      if (step == vex::rpc::Association::Step::kCall) {
        association.Execute(call, out);
        continue;
      }
      CheckReplies(out);
      if (step == vex::rpc::Association::Step::kClose) return 0;
      break;
    }
  }
  return 0;
}
