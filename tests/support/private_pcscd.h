// Debian's pcscd run privately for a test or a benchmark. pcscd 1.9 keeps
// its socket at a fixed path, so it runs in a mount namespace of its own
// where a directory of the caller stands at that path; clients find the
// socket there through PCSCLITE_CSOCK_NAME. Needs root (unshare -m).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char **environ;

namespace testing_support {

inline constexpr char kPcscd[] = "/usr/sbin/pcscd";

// Runs a shell command; its standard output, and *status its exit status.
inline std::string run_shell(const std::string &cmd, int *status = nullptr) {
  std::string out;
  FILE *p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = ::pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

inline bool path_exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline std::string file_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls cond every 100 ms for at most ms milliseconds.
template <class Cond>
bool wait_until(Cond cond, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return cond();
}

// A child started with its output to a file; stopped (TERM, then KILL after
// a bounded wait) when it goes out of scope.
class Child {
 public:
  bool start(const std::string &cmd, const std::string &log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const char *argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
    const int rc = ::posix_spawn(&pid_, "/bin/sh", &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    return pid_ > 0;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait_until([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5000)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  ~Child() { stop(); }

 private:
  pid_t pid_ = -1;
};

// Why a private pcscd cannot run here, or "".
inline std::string private_pcscd_missing() {
  if (!path_exists(kPcscd)) return "pcscd is not installed (Debian: apt-get install pcscd)";
  if (run_shell("unshare -m --propagation private true 2>/dev/null && echo yes") != "yes\n")
    return "no mount namespace for a private pcscd (needs root and unshare)";
  return "";
}

// pcscd on the reader.conf at conf, its socket in run_dir, its log at log.
class PrivatePcscd {
 public:
  static constexpr char kIpcDir[] = "/run/pcscd";

  bool start(const std::string &conf, const std::string &run_dir, const std::string &log) {
    run_dir_ = run_dir;
    ::mkdir(kIpcDir, 0755);  // the mount point; pcscd's own socket stays outside it
    ::mkdir(run_dir.c_str(), 0755);
    if (!child_.start("exec unshare -m --propagation private sh -c 'mount --bind " + run_dir + " " + kIpcDir +
                          " && exec " + kPcscd + " --foreground --config " + conf + "'",
                      log))
      return false;
    return wait_until([&] { return path_exists(socket()); }, 10000);
  }
  void stop() { child_.stop(); }
  std::string socket() const { return run_dir_ + "/pcscd.comm"; }

 private:
  std::string run_dir_;
  Child child_;
};

}  // namespace testing_support
