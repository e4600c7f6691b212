/*
 * What the start file (bionic's crtbegin.c, which includes this header by a
 * path inside bionic's tree) needs of the C library's start-up interface:
 * the arrays of constructors it hands to __libc_init. The same interface
 * from Android 4.4 on.
 */
#pragma once

#include <sys/cdefs.h>

typedef void init_func_t(int, char*[], char*[]);
typedef void fini_func_t(void);

typedef struct {
  init_func_t** preinit_array;
  init_func_t** init_array;
  fini_func_t** fini_array;
} structors_array_t;

__BEGIN_DECLS
extern int main(int argc, char** argv, char** envp);

__noreturn void __libc_init(void* raw_args, void (*onexit)(void) __unused,
                            int (*slingshot)(int, char**, char**),
                            structors_array_t const* const structors);
__END_DECLS
