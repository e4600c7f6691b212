/* The ELF note type of the start files' Android identification note. */
#pragma once

#define NT_ANDROID_TYPE_IDENT 1
