// Opening DIB blocks, with the fallback that the older system family needs.
#ifndef VAVEDAD_FRAME_LOCK_BLOCK_H
#define VAVEDAD_FRAME_LOCK_BLOCK_H

namespace vavedad {

// A pointer to the first byte of the block `handle` names, or null. Every
// successful call is paired with one GlobalUnlock of the same handle value.
void* LockBlock(void* handle);

// Whether the system reports the NT family. Asked afresh on every call.
bool IsNtFamily();

}  // namespace vavedad

#endif  // VAVEDAD_FRAME_LOCK_BLOCK_H
