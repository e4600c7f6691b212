/* The fortified functions that strchr and strrchr are written as calls of
 * (with an unknown size). The release's <string.h> declares them only when
 * _FORTIFY_SOURCE is on, which the runtime is built without; forced into
 * those two sources (-include). */
#ifndef PL904_CHK_DECLARATIONS_H
#define PL904_CHK_DECLARATIONS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

char* __strchr_chk(const char*, int, size_t);
char* __strrchr_chk(const char*, int, size_t);

#ifdef __cplusplus
}
#endif

#endif
