/*
 * Implements MAPI buffers as heap blocks with a hidden header in front of the data the caller
 * sees. A root block keeps a linked list of the blocks chained to it, and freeing the root walks
 * that list. The magic number in the header tells roots from chained blocks, which decides whether
 * a block may be a parent or be freed directly. Threads may chain to one root at once, but freeing
 * needs sole use of it.
 */
#include "platform/mapi/mapi_alloc.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/mapi/mapi_constants.h"

namespace mapi {
namespace {

constexpr std::uint32_t kRootMagic = 0x4D415031;   // a block from MAPIAllocateBuffer
constexpr std::uint32_t kChildMagic = 0x4D415032;  // a block chained to another

struct alignas(16) Block {
  std::uint32_t magic;
  std::uint32_t reserved;
  std::atomic<Block*> children;  // chained blocks of a root, newest first
  Block* next;                   // next sibling in the parent's chain
};
// The data starts right after the header (b + 1), so a header size that is a multiple of 16 keeps
// the data aligned like the header.
static_assert(sizeof(Block) % 16 == 0);

Block* HeaderOf(void* data) { return reinterpret_cast<Block*>(static_cast<char*>(data) - sizeof(Block)); }

Block* NewBlock(ULONG size, std::uint32_t magic) {
  // calloc hands the data out zeroed. A size of 0 still gets one byte, so the data pointer lies
  // inside the allocation.
  void* raw = std::calloc(1, sizeof(Block) + (size ? size : 1));
  if (!raw) return nullptr;
  Block* b = new (raw) Block;
  b->magic = magic;
  b->reserved = 0;
  b->children.store(nullptr, std::memory_order_relaxed);
  b->next = nullptr;
  return b;
}

void DeleteBlock(Block* b) {
  b->magic = 0;
  b->~Block();
  std::free(b);
}

}  // namespace

HRESULT MAPIAllocateBuffer(ULONG size, void** buffer) {
  if (!buffer) return MAPI_E_INVALID_PARAMETER;
  *buffer = nullptr;
  Block* b = NewBlock(size, kRootMagic);
  if (!b) return MAPI_E_NOT_ENOUGH_MEMORY;
  *buffer = b + 1;
  return S_OK;
}

HRESULT MAPIAllocateMore(ULONG size, void* parent, void** buffer) {
  if (!buffer) return MAPI_E_INVALID_PARAMETER;
  *buffer = nullptr;
  if (!parent) return MAPIAllocateBuffer(size, buffer);
  Block* root = HeaderOf(parent);
  // Chains are one level deep: a chained block cannot be a parent, so nested data must be chained
  // to the root as well.
  if (root->magic == kChildMagic) return MAPI_E_INVALID_PARAMETER;
  if (root->magic != kRootMagic) return MAPI_E_INVALID_PARAMETER;
  Block* b = NewBlock(size, kChildMagic);
  if (!b) return MAPI_E_NOT_ENOUGH_MEMORY;
  Block* head = root->children.load(std::memory_order_relaxed);
  do {
    // A failed exchange puts the current head into `head`, so the link is set again on each try.
    // The release order publishes the new block's header to the acquire load in MAPIFreeBuffer.
    b->next = head;
  } while (!root->children.compare_exchange_weak(head, b, std::memory_order_release, std::memory_order_relaxed));
  *buffer = b + 1;
  return S_OK;
}

ULONG MAPIFreeBuffer(void* buffer) {
  if (!buffer) return 0;
  Block* root = HeaderOf(buffer);
  if (root->magic != kRootMagic) return 0;
  Block* child = root->children.load(std::memory_order_acquire);
  while (child) {
    // The link is read before the block that holds it is freed.
    Block* next = child->next;
    DeleteBlock(child);
    child = next;
  }
  DeleteBlock(root);
  return 0;
}

void FreeProws(LPSRowSet rows) {
  if (!rows) return;
  // Each row's values are a root block of their own, not chained to the row set, so they go first,
  // while the array is still readable.
  for (ULONG i = 0; i < rows->cRows; ++i) MAPIFreeBuffer(rows->aRow[i].lpProps);
  MAPIFreeBuffer(rows);
}

void FreePadrlist(LPADRLIST list) {
  if (!list) return;
  for (ULONG i = 0; i < list->cEntries; ++i) MAPIFreeBuffer(list->aEntries[i].rgPropVals);
  MAPIFreeBuffer(list);
}

}  // namespace mapi
