/* What LLVM's libunwind asks of libdl, for the links that have no libdl:
 * the dynamic linker itself (which defines both functions in its own
 * dlfcn.cpp, so this member is never pulled in there) and the programs
 * linked against libc.a. On 32-bit ARM the unwinder finds the exception
 * index table through dl_unwind_find_exidx, which a static libc answers
 * with its own __gnu_Unwind_Find_exidx (arch-arm/bionic/exidx_static.c).
 * Both are weak: from Android 14 on, libc.a defines dl_unwind_find_exidx
 * itself (libc_unwind_static), in a member of its own, and that one wins. */

#include <dlfcn.h>
#include <link.h>

#if defined(__arm__)
_Unwind_Ptr __gnu_Unwind_Find_exidx(_Unwind_Ptr pc, int* pcount);

__attribute__((weak)) _Unwind_Ptr dl_unwind_find_exidx(_Unwind_Ptr pc, int* pcount) {
  return __gnu_Unwind_Find_exidx(pc, pcount);
}
#endif

/* No symbol names in a static program: libunwind then names no frame. */
__attribute__((weak)) int dladdr(const void* addr, Dl_info* info) {
  (void)addr;
  (void)info;
  return 0;
}
