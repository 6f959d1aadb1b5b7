// ktic: talk to a card reader, real or virtual, from a shell or a script.
//
//   ktic [--device PATH | --config FILE] [--speed BPS] [--trace] [--json] COMMAND ...
//
// Exit status: 0 on success; the library's code negated (1..255) when an
// operation fails, with its text on standard error; 2 for a usage error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calls/calls.h"
#include "ktic.h"
#include "tools/ktic/commands.h"
#include "tools/ktic/output.h"

using namespace ktic;

namespace {

struct Options {
  std::string device, config;
  long speed = 9600;
  bool trace = false, json = false;
  std::vector<std::string> rest;
};

constexpr int kUsageExit = 2;

void usage(std::FILE *to) {
  std::fprintf(to,
               "usage: ktic [--device PATH | --config FILE] [--speed BPS] [--trace] [--json] COMMAND ...\n"
               "\n"
               "The reader: --device names its serial device (or set KTIC_DEVICE); --config names a\n"
               "link configuration file (or set KTIC_CONFIG), e.g. for a terminal's printer port.\n"
               "--trace shows every frame as hex (-> sent, <- received) on standard error.\n"
               "--json prints one JSON object on standard output.\n\n"
               "commands:\n");
  for (const tool::Command &c : tool::commands()) std::fprintf(to, "  %s\n", c.usage);
  std::fprintf(to, "  call NAME ARGS...     any operation (see: ktic list)\n  list\n");
}

// A configuration file for --device, removed at exit.
struct TempConfig {
  std::string path;
  ~TempConfig() {
    if (!path.empty()) unlink(path.c_str());
  }
  bool make(const std::string &device) {
    char tmpl[] = "/tmp/ktic-link-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return false;
    std::string line = "P=" + device + "\n";
    bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    close(fd);
    path = tmpl;
    return ok;
  }
};

bool parse_options(int argc, char **argv, Options &o, std::string &err) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string &dst) {
      if (i + 1 >= argc) {
        err = a + " needs a value";
        return false;
      }
      dst = argv[++i];
      return true;
    };
    if (a == "--device") {
      if (!value(o.device)) return false;
    } else if (a == "--config") {
      if (!value(o.config)) return false;
    } else if (a == "--speed") {
      std::string s;
      long long v;
      if (!value(s)) return false;
      if (!calls::parse_number(s, 1, 1000000, v)) {
        err = "not a line speed: " + s;
        return false;
      }
      o.speed = static_cast<long>(v);
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--help" || a == "-h") {
      o.rest = {"help"};
      return true;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      err = "unknown option " + a;
      return false;
    } else {
      o.rest.assign(argv + i, argv + argc);
      return true;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  std::string err;
  if (!parse_options(argc, argv, o, err)) {
    std::fprintf(stderr, "ktic: %s\n", err.c_str());
    return kUsageExit;
  }
  if (o.rest.empty() || o.rest[0] == "help") {
    usage(o.rest.empty() ? stderr : stdout);
    return o.rest.empty() ? kUsageExit : 0;
  }
  if (o.rest[0] == "list") {
    tool::print_table(o.json);
    return 0;
  }

  // Which operation, with which argument words.
  const calls::Call *call = nullptr;
  std::vector<std::string> words;
  std::string label;
  bool text = false, needs_reader = true;
  tool::Runner runner = nullptr;
  if (o.rest[0] == "call") {
    if (o.rest.size() < 2 || !(call = calls::find(o.rest[1]))) {
      std::fprintf(stderr, "ktic: %s\n", o.rest.size() < 2 ? "call needs an operation name" : ("no operation " + o.rest[1] + " (see: ktic list)").c_str());
      return kUsageExit;
    }
    words.assign(o.rest.begin() + 2, o.rest.end());
    label = "call " + o.rest[1];
    needs_reader = std::strchr(call->kinds, 'h') != nullptr;
  } else {
    size_t used = 0;
    const tool::Command *cmd = tool::match(o.rest, used);
    if (!cmd || (!(call = calls::find(cmd->call)) && !cmd->run)) {
      std::fprintf(stderr, "ktic: unknown command '%s' (see: ktic help)\n", o.rest[0].c_str());
      return kUsageExit;
    }
    words = tool::lay_out(*cmd, std::vector<std::string>(o.rest.begin() + long(used), o.rest.end()), err);
    if (!err.empty()) {
      std::fprintf(stderr, "ktic: %s\n", err.c_str());
      return kUsageExit;
    }
    label = cmd->words;
    text = cmd->text_output;
    needs_reader = cmd->needs_reader;
    runner = cmd->run;
  }

  // The link configuration: --config, or a file made for --device.
  if (o.device.empty() && o.config.empty()) {
    if (const char *e = std::getenv("KTIC_DEVICE")) o.device = e;
    else if (const char *c = std::getenv("KTIC_CONFIG")) o.config = c;
  }
  TempConfig temp;
  if (!o.device.empty() && !temp.make(o.device)) {
    std::fprintf(stderr, "ktic: cannot write a temporary configuration file\n");
    return kUsageExit;
  }
  const std::string config = o.device.empty() ? o.config : temp.path;
  bool wants_config = needs_reader;
  for (std::string &w : words)
    if (w == "@config") w = config, wants_config = true;
  if (wants_config && config.empty()) {
    std::fprintf(stderr, "ktic: no reader given: use --device PATH or --config FILE\n");
    return kUsageExit;
  }

  const char *call_name = call ? call->name : label.c_str();
  tool::Output out(label, call_name, o.json, o.trace);
  int dev = -1;
  if (needs_reader) {
    dev = ic_init(config.c_str(), o.speed);
    if (dev < 0) return out.fail("ic_init", dev);
  }
  if (runner) {
    tool::RunContext ctx{dev, o.json, o.trace, label, "", -1};
    const long long rc = runner(ctx, words);
    if (dev >= 0) ic_exit(dev);
    if (!ctx.usage_error.empty()) {
      std::fprintf(stderr, "ktic: %s\n", ctx.usage_error.c_str());
      return kUsageExit;
    }
    if (ctx.exit_status >= 0) return ctx.exit_status;
    return rc < 0 ? out.fail(call_name, rc) : 0;
  }
  std::vector<calls::Value> values;
  err = calls::parse_args(*call, words, dev, values);
  if (!err.empty()) {
    if (dev >= 0) ic_exit(dev);
    std::fprintf(stderr, "ktic: %s\n", err.c_str());
    return kUsageExit;
  }
  long long rc = call->thunk(values);
  if (dev >= 0 && std::strcmp(call->name, "ic_exit") != 0) ic_exit(dev);
  if (rc < 0) return out.fail(call->name, rc);
  out.success(*call, values, rc, text);
  return tool::exit_code(0);
}
