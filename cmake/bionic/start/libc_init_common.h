/* The interface between a program's start file (crtbegin.c of the newer
 * start files) and the C library's __libc_init, which is the same from
 * Android 4.4 on: the arguments block, an exit hook, main, and the
 * addresses of the program's preinit, init and fini arrays. The start
 * files' own tree does not hold this header. */
#ifndef PL904_LIBC_INIT_COMMON_H
#define PL904_LIBC_INIT_COMMON_H

#include <sys/cdefs.h>

typedef void init_func_t(int, char*[], char*[]);
typedef void fini_func_t(void);

typedef struct {
  init_func_t** preinit_array;
  init_func_t** init_array;
  fini_func_t** fini_array;
} structors_array_t;

__BEGIN_DECLS
extern int main(int argc, char** argv, char** env);

__attribute__((__noreturn__)) void __libc_init(void* raw_args, void (*onexit)(void),
                                               int (*slingshot)(int, char**, char**),
                                               structors_array_t const* const structors);
__END_DECLS

#endif
