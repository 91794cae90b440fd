/* The smallest host: built against an installed korimbal (find_package or
 * pkg-config, see the README), it prints the interface version the library
 * reports and fails when that is not the version of the header it was
 * compiled with. */
#include <stdio.h>

#include <korimbal.h>

int main(void) {
  int32_t version = GetDllVer();
  printf("korimbal interface %ld\n", (long)version);
  return version == KORIMBAL_VERSION ? 0 : 1;
}
