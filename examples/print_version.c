/* The smallest host: links korimbal and prints the version it reports. */
#include <stdio.h>

#include "korimbal.h"

int main(void) {
  printf("korimbal %ld\n", (long)GetDllVer());
  return 0;
}
