/* pl904-make-property-area OUTPUT [NAME=VALUE...]
 *
 * Writes a system property area holding the given properties to OUTPUT,
 * with the C library's own property code, as the platform's init does:
 * __system_property_set_filename, __system_property_area_init (which
 * creates the file exclusively, sizes it and maps it), then
 * __system_property_add for each property. The area is written under a
 * temporary name beside OUTPUT, made mode 0444 (the readers refuse an area
 * that is group or other writable, or not owned by root) and renamed over
 * OUTPUT.
 *
 * Linked statically against the release's libc.a, as init is: 4.4's
 * dynamic libc reads a property before main and fails without an area.
 * From 8.0 on, __system_property_area_init makes the per-context directory
 * instead of the single file; built with PL904_PROP_AREA, the tool writes
 * the single-file area (which every release reads when /dev/__properties__
 * is a file) through the release's own prop_area code instead
 * (android/runtime/overlay/pl904/src/property_area.cpp).
 *
 * Run under user-mode emulation with -L ROOT, an absolute path that does
 * not exist under ROOT is the host's path: OUTPUT under /dev is refused,
 * so that nothing is ever created in the host's /dev.
 *
 * Exit status: 0 done, 1 failed (message on standard error), 2 usage. */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define _REALLY_INCLUDE_SYS__SYSTEM_PROPERTIES_H_
#include <sys/_system_properties.h>

#if defined(PL904_PROP_AREA)
int pl904_area_create(const char* path);
int pl904_area_add(const char* name, unsigned name_length, const char* value,
                   unsigned value_length);
#else
static int pl904_area_create(const char* path) {
  if (__system_property_set_filename(path) != 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return __system_property_area_init();
}
#define pl904_area_add __system_property_add
#endif

static const char usage[] = "usage: pl904-make-property-area OUTPUT [NAME=VALUE...]\n";

static int fail(const char* what, const char* path) {
  fprintf(stderr, "pl904-make-property-area: %s%s%s\n", what, path ? ": " : "",
          path ? path : "");
  return 1;
}

/* Whether OUTPUT, made absolute, is /dev or a path below it, or might be
 * (a "." or ".." component). */
static int under_dev(const char* output) {
  char absolute[2 * PATH_MAX];
  if (output[0] == '/') {
    snprintf(absolute, sizeof(absolute), "%s", output);
  } else {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == NULL) return 1;
    snprintf(absolute, sizeof(absolute), "%s/%s", cwd, output);
  }
  for (const char* c = absolute; (c = strchr(c, '/')) != NULL; ++c) {
    if (c[1] == '.' && (c[2] == '/' || c[2] == '\0')) return 1;
    if (c[1] == '.' && c[2] == '.' && (c[3] == '/' || c[3] == '\0')) return 1;
  }
  const char* p = absolute;
  while (p[0] == '/' && p[1] == '/') ++p;
  return strncmp(p, "/dev", 4) == 0 && (p[4] == '/' || p[4] == '\0');
}

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
    fputs(usage, stderr);
    return 2;
  }
  const char* output = argv[1];
  if (under_dev(output)) return fail("refusing a path under /dev", output);

  /* Every argument is checked before anything is written. */
  for (int i = 2; i < argc; ++i) {
    const char* eq = strchr(argv[i], '=');
    if (eq == NULL || eq == argv[i]) {
      fputs(usage, stderr);
      return 2;
    }
    if ((size_t)(eq - argv[i]) >= PROP_NAME_MAX) return fail("name too long", argv[i]);
    if (strlen(eq + 1) >= PROP_VALUE_MAX) return fail("value too long", argv[i]);
  }

  char temporary[PATH_MAX];
  int n = snprintf(temporary, sizeof(temporary), "%s.tmp%d", output, (int)getpid());
  if (n < 0 || (size_t)n >= sizeof(temporary)) return fail("path too long", output);
  unlink(temporary);
  if (pl904_area_create(temporary) != 0) {
    fprintf(stderr, "pl904-make-property-area: cannot create %s: %s\n", temporary,
            strerror(errno));
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    /* The name on its own: 4.4's trie walk reads its last part up to the
     * terminating NUL, whatever the length passed. */
    char name[PROP_NAME_MAX];
    const char* eq = strchr(argv[i], '=');
    size_t length = (size_t)(eq - argv[i]);
    memcpy(name, argv[i], length);
    name[length] = '\0';
    if (pl904_area_add(name, (unsigned)length, eq + 1, (unsigned)strlen(eq + 1)) != 0) {
      unlink(temporary);
      return fail("cannot add", argv[i]);
    }
  }
  if (chmod(temporary, 0444) != 0 || rename(temporary, output) != 0) {
    int saved = errno;
    unlink(temporary);
    fprintf(stderr, "pl904-make-property-area: cannot write %s: %s\n", output,
            strerror(saved));
    return 1;
  }
  return 0;
}
