// Names that are not the regular file a program expects (a symbolic link, a
// FIFO, a device, a directory), and ways to run code or a program that must
// refuse them at once: with a bound, and unblocking a FIFO when it did not.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace testing_support {

enum class Hostile { Link, Fifo, Device, Directory };

inline const char *hostile_name(Hostile h) {
  switch (h) {
    case Hostile::Link: return "link";
    case Hostile::Fifo: return "fifo";
    case Hostile::Device: return "device";
    default: return "directory";
  }
}

constexpr Hostile kHostile[] = {Hostile::Link, Hostile::Fifo, Hostile::Device, Hostile::Directory};

// Makes path one of them. The link points at `target` (which the caller
// fills); the device is /dev/zero's own node where the test may make one,
// else a link to /dev/zero.
inline bool make_hostile(Hostile h, const std::string &path, const std::string &target) {
  switch (h) {
    case Hostile::Link: return ::symlink(target.c_str(), path.c_str()) == 0;
    case Hostile::Fifo: return ::mkfifo(path.c_str(), 0644) == 0;
    case Hostile::Device:
      return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0 || ::symlink("/dev/zero", path.c_str()) == 0;
    default: return ::mkdir(path.c_str(), 0755) == 0;
  }
}

// Opens both ends of a FIFO for a moment: an open blocked on its other end
// returns, and a read then ends.
inline void unblock_fifo(const std::string &path) {
  ::signal(SIGPIPE, SIG_IGN);
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::close(fd);
}

// Runs f on a thread of its own; true when it returned within limit. When
// it did not, the FIFOs are opened to set it free and its thread is joined,
// so that a failing test still ends.
template <class F>
bool returns_within(std::chrono::milliseconds limit, const std::vector<std::string> &fifos, F f) {
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(limit) == std::future_status::ready) return true;
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    for (const std::string &p : fifos) unblock_fifo(p);
  return false;
}

struct BoundedRun {
  int exit = -1;           // the exit status; -1 when killed or not run
  bool timed_out = false;  // it ran past the bound and was killed
  std::string err;         // what it wrote to standard error
};

// Runs argv (with its standard output and error in files of dir) for at most
// limit; a program still running then is killed.
inline BoundedRun run_bounded(const std::vector<std::string> &argv, const std::string &dir,
                              std::chrono::milliseconds limit) {
  std::vector<char *> a;
  std::vector<std::string> args = argv;
  for (auto &s : args) a.push_back(s.data());
  a.push_back(nullptr);
  const std::string out = dir + "/bounded.out", err = dir + "/bounded.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  BoundedRun r;
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  if (!spawned) return r;
  const auto end = std::chrono::steady_clock::now() + limit;
  int st = 0;
  for (;;) {
    if (::waitpid(pid, &st, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() >= end) {
      r.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!r.timed_out && WIFEXITED(st)) r.exit = WEXITSTATUS(st);
  const int fd = ::open(err.c_str(), O_RDONLY);
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) r.err.append(buf, size_t(n));
    ::close(fd);
  }
  return r;
}

}  // namespace testing_support
