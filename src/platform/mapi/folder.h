// Folder: a folder of an open store (IMAPIFolder). It keeps only its counter and answers
// its properties from the provider at each call, so it sees what other objects saved.
// Its hierarchy table lists the subfolders (every level below with CONVENIENT_DEPTH),
// its contents table the messages (or the associated ones); both are read when the
// table is made. It creates and deletes subfolders and messages, and opens entries of
// its store.
//
// Holds no state that changes, so it may be used from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/mapi/prop_object.h"

namespace mapi {

class Folder final : public PropObject<IMAPIFolder> {
 public:
  // `writable`: whether the caller may change the folder.
  Folder(std::shared_ptr<const StoreContext> ctx, std::uint64_t counter, bool writable);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT AllProps(PropList* all) override;
  HRESULT SetProps(ULONG count, LPSPropValue props, LPSPropProblemArray* problems) override;
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override;
  HRESULT SaveChanges(ULONG) override;

  HRESULT GetHierarchyTable(ULONG flags, IMAPITable** table) override;
  HRESULT GetContentsTable(ULONG flags, IMAPITable** table) override;
  HRESULT OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG flags, ULONG* object_type,
                    IUnknown** out) override;
  HRESULT CreateMessage(LPCIID iid, ULONG flags, IMessage** message) override;
  HRESULT DeleteMessages(LPENTRYLIST messages, ULONG_PTR, void*, ULONG) override;
  HRESULT CreateFolder(ULONG folder_type, const void* name, const void* comment, LPCIID iid, ULONG flags,
                       IMAPIFolder** folder) override;
  HRESULT DeleteFolder(ULONG cb, LPENTRYID entry_id, ULONG_PTR, void*, ULONG flags) override;

 private:
  // The rows of the subfolders of `parent` at `depth`, and of theirs with `all_levels`.
  HRESULT AddLevel(std::uint64_t parent, LONG depth, bool all_levels, std::vector<PropList>* rows);

  std::uint64_t counter_;
  bool writable_;
};

}  // namespace mapi
