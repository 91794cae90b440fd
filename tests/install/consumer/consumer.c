/* Prints the version of the korimbal it was built and linked against. */
#include <stdio.h>

#include <korimbal.h>

int main(void) {
  int32_t version = GetDllVer();
  printf("%ld\n", (long)version);
  return version == KORIMBAL_VERSION ? 0 : 1;
}
