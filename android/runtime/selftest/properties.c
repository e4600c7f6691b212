/* Prints the system property its first argument names, as
 * "NAME=[VALUE] LENGTH", on standard output and exits with the status its
 * second argument gives: what the runtime's self-test runs on each root. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/system_properties.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: properties NAME STATUS\n", stderr);
    return 2;
  }
  char value[PROP_VALUE_MAX];
  int length = __system_property_get(argv[1], value);
  printf("%s=[%s] %d\n", argv[1], value, length);
  fflush(stdout);
  return atoi(argv[2]);
}
