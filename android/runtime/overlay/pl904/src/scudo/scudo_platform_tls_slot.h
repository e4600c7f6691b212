// The word of thread-local storage that Scudo keeps its thread's cache in,
// in bionic's own slot for sanitizers and allocators, as on the platform.
#pragma once

#include <stdint.h>

#include "platform/bionic/tls.h"

inline uintptr_t* getPlatformAllocatorTlsSlot() {
  return reinterpret_cast<uintptr_t*>(&__get_tls()[TLS_SLOT_SANITIZER]);
}
