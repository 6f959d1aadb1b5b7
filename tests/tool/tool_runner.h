// Runs the ktic tool as a script would and captures what it says.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace tooltest {

struct ToolRun {
  int exit = -1;
  std::string out, err;
};

inline std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tool's argument vector: the program, --device when one is named,
// then the words.
inline std::vector<std::string> tool_argv(const std::string &device, const std::vector<std::string> &words) {
  std::vector<std::string> argv{KTIC_TOOL};
  if (!device.empty()) argv.insert(argv.end(), {"--device", device});
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}
// The same as exec wants it, pointing into argv (which must outlive it).
inline std::vector<char *> c_argv(std::vector<std::string> &argv) {
  std::vector<char *> a;
  for (auto &s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  return a;
}

// ktic [--device DEVICE] WORDS..., with its standard output and error kept
// in files of dir. An empty device leaves --device out. env adds or replaces
// variables ("NAME=value"); a non-empty input is opened as standard input.
inline ToolRun run_tool(const std::string &dir, const std::string &device, const std::vector<std::string> &words,
                        const std::vector<std::string> &env = {}, const std::string &input = "",
                        const std::string &cwd = "") {
  std::vector<std::string> argv = tool_argv(device, words);
  std::vector<char *> a = c_argv(argv);
  std::vector<std::string> vars = env;
  for (char **e = environ; *e; ++e) {
    const std::string v = *e;
    bool replaced = false;
    for (const std::string &n : env) replaced = replaced || v.compare(0, n.find('=') + 1, n, 0, n.find('=') + 1) == 0;
    if (!replaced) vars.push_back(v);
  }
  std::vector<char *> ev;
  for (auto &s : vars) ev.push_back(s.data());
  ev.push_back(nullptr);
  const std::string out = dir + "/out", err = dir + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!input.empty()) posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid;
  ToolRun r;
  if (posix_spawn(&pid, KTIC_TOOL, &fa, nullptr, a.data(), ev.data()) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    r.exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Starts argv (argv[0] the program) with its standard output and error in
// files of dir, and returns at once: the caller waits for it, or kills it.
inline pid_t spawn_tool(const std::string &dir, const std::vector<std::string> &argv) {
  std::vector<std::string> args = argv;
  std::vector<char *> a = c_argv(args);
  const std::string out = dir + "/out", err = dir + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, a.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The same with standard output on a pseudo-terminal, as on a user's
// screen: out is what the terminal showed (its line ends as "\n").
inline ToolRun run_tool_on_terminal(const std::string &dir, const std::string &device,
                                    const std::vector<std::string> &words) {
  ToolRun r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  const std::string slave = ptsname(master);
  std::vector<std::string> argv = tool_argv(device, words);
  std::vector<char *> a = c_argv(argv);
  const std::string err = dir + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, slave.c_str(), O_WRONLY | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclose(&fa, master);
  pid_t pid;
  // The test holds the terminal open too, so that it lives until all is read.
  const int held = open(slave.c_str(), O_RDWR | O_NOCTTY);
  if (posix_spawn(&pid, KTIC_TOOL, &fa, nullptr, a.data(), environ) == 0) {
    // Read while the tool runs, then what it left; 30 s at most.
    char buf[4096];
    int st = 0;
    bool ended = false;
    for (int waited = 0; waited < 300;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        if (ended) break;
        ended = waitpid(pid, &st, WNOHANG) == pid;
        ++waited;
        continue;
      }
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != '\r') r.out += buf[i];
    }
    if (!ended) waitpid(pid, &st, 0);
    r.exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  if (held >= 0) close(held);
  posix_spawn_file_actions_destroy(&fa);
  close(master);
  r.err = slurp(err);
  return r;
}

}  // namespace tooltest
