// The SCO build's plain open (its ic_init is auto_init).
#include "common/errors.h"
#include "link/tty.h"

extern "C" int ic_init_old(const char *path, kt_long baud) try {
  ktic::CallHold call;
  return ktic::open_unix_port(path, baud, ktic::kErrPort);
} catch (...) { return ktic::failed_call(); }
