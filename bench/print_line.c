/* Baseline for the program's fixed cost: a process that only prints a line. */
#include <stdio.h>

int main(void) {
    printf("PL904_PROFILE_JSON={}\n");
    return 0;
}
