// The property-area tool's writer for releases from 8.0 on: the release's
// own prop_area code (libc.a's), which writes the single-file area that the
// C library reads when /dev/__properties__ is a file.
// (make_property_area.c calls these two in place of __system_property_*.)

#include <errno.h>
#include <stddef.h>

#include "system_properties/prop_area.h"

static prop_area* area;

extern "C" int pl904_area_create(const char* path) {
  area = prop_area::map_prop_area_rw(path, nullptr, nullptr);
  return area == nullptr ? -1 : 0;
}

extern "C" int pl904_area_add(const char* name, unsigned name_length, const char* value,
                              unsigned value_length) {
  if (area == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return area->add(name, name_length, value, value_length) ? 0 : -1;
}
