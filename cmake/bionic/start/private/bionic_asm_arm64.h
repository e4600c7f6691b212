/* What the newer start files' crtend.S asks of this header for 64-bit ARM:
 * the macro that writes the GNU property note marking the object as
 * compatible with branch target identification and pointer authentication.
 * The releases run here know neither, so the note is left out. */
#ifndef PL904_BIONIC_ASM_ARM64_H
#define PL904_BIONIC_ASM_ARM64_H

#define __bionic_asm_custom_note_gnu_section()

#endif
