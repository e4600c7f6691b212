/* Prints the CPU features that BoringSSL found at start-up, next to the
 * auxiliary vector's, so that the benchmark can tell which SHA-256 code
 * path a run of the armhf program takes: armcap bit 0 is NEON, bit 4 the
 * ARMv8 SHA-256 instructions (openssl/arm_arch.h). */
#include <stdint.h>
#include <stdio.h>
#include <sys/auxv.h>

uint32_t *OPENSSL_get_armcap_pointer_for_test(void);

int main(void) {
    printf("hwcap=%#lx hwcap2=%#lx armcap=%#x\n", getauxval(AT_HWCAP), getauxval(AT_HWCAP2),
           (unsigned)*OPENSSL_get_armcap_pointer_for_test());
    return 0;
}
