/*
 * The start files' GNU property note on arm64: the program's code is built
 * without branch target identification or pointer authentication, so the
 * note claims neither (an empty macro, as for a build without them).
 */
#pragma once

#define __bionic_asm_custom_note_gnu_section()
