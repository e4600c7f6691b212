/*
 * The three locale forms of the string-to-number functions that bionic's
 * headers declare only from API level 21 and that libc++'s <locale> calls
 * (the NDK's processed headers supply them as inlines below 21). Bionic's
 * own versions ignore the locale too. android/toolchain.py appends
 * this file's inclusion to the toolchain's android/legacy_stdlib_inlines.h.
 */
#pragma once

#include <sys/cdefs.h>

#if __ANDROID_API__ < 21

#include <stdlib.h>
#include <xlocale.h>

__BEGIN_DECLS

static __inline long long strtoll_l(const char* __s, char** __end_ptr, int __base,
                                    locale_t __l __attribute__((__unused__))) {
  return strtoll(__s, __end_ptr, __base);
}

static __inline unsigned long long strtoull_l(const char* __s, char** __end_ptr, int __base,
                                              locale_t __l __attribute__((__unused__))) {
  return strtoull(__s, __end_ptr, __base);
}

/* strtold itself is from 21 too; below 21 only 32-bit ABIs exist, whose long
 * double is double. */
static __inline long double strtold_l(const char* __s, char** __end_ptr,
                                      locale_t __l __attribute__((__unused__))) {
  _Static_assert(sizeof(long double) == sizeof(double), "long double is double below API 21");
  return strtod(__s, __end_ptr);
}

__END_DECLS

#endif
