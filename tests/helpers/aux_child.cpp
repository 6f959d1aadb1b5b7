// Runs as a child whose standard input and output are a terminal with a
// reader on its auxiliary port: opens the link, asks the card status,
// closes, and writes what each call returned to the file named by argv[2].
#include <cstdio>

#include "ktic.h"

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  int fd = ic_init(argv[1], 9600);
  int status = 999, exit_rc = 999;
  kt_int state = -1;
  if (fd >= 0) {
    status = get_status0(fd, &state);
    exit_rc = ic_exit(fd);
  }
  std::FILE *out = std::fopen(argv[2], "w");
  if (!out) return 3;
  std::fprintf(out, "init=%d status=%d state=%d exit=%d", fd < 0 ? fd : 1, status, state, exit_rc);
  std::fclose(out);
  return 0;
}
