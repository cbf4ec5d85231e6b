/* The library another user puts in place of an extracted libvantrel.so in the
 * extraction tests: loading it creates the file named by VANTREL_SWAP_MARK,
 * so a test counts the JVMs that ran another user's code. It has no JNI
 * entry point and nothing else. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void markLoaded(void) {
  const char* mark = getenv("VANTREL_SWAP_MARK");
  if (mark == NULL) return;
  int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) close(fd);
}
