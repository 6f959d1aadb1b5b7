// The parallel-port register model for hosts in other processes: a local
// socket at a path, served on a thread of its own (`ktic-sim --lpt PATH`).
// The channel is the one of lib/platform/portio.h: a greeting byte, then two
// bytes per register access, one byte back for each read. One host at a
// time; a second one is told busy and closed.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "lpt_regs.h"

namespace ktic::sim {

class LptServer {
 public:
  LptServer(VirtualReader &reader, std::string path);
  ~LptServer();
  LptServer(const LptServer &) = delete;
  LptServer &operator=(const LptServer &) = delete;

  // Makes the socket (a stale socket at the path is replaced; any other file
  // there is an error) and starts serving.
  bool start(std::string *error);
  // Stops serving and removes the socket. Idempotent.
  void stop();
  const std::string &path() const { return path_; }

 private:
  void run();
  bool serve(int fd);  // false when the host has gone

  VirtualReader &reader_;
  std::string path_;
  LptRegisters regs_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace ktic::sim
