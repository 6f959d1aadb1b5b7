// ktic: talk to a card reader, real or virtual, from a shell or a script.
//
//   ktic [--device PATH | --config FILE] [--speed BPS] [--trace] [--json] [--record FILE] COMMAND ...
//
// Exit statuses: one per meaning (exit_meanings in output.cpp); the
// library's own code is always on standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <ios>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/calls.h"
#include "calls/files.h"
#include "calls/recorder.h"
#include "cards/card_names.h"
#include "ktic.h"
#include "tools/ktic/commands.h"
#include "tools/ktic/help.h"
#include "tools/ktic/open_reader.h"
#include "tools/ktic/output.h"

using namespace ktic;
using namespace ktic::tool;

namespace {

struct Options {
  ReaderChoice reader;
  std::vector<std::string> more_devices;  // --device given again: issue on several readers
  bool trace = false, json = false, any_path = false;
  std::string speed_given;  // --speed as typed
  std::string record;  // --record FILE
  std::string show;  // --help, --version, --man-page, --bash-completion
  std::vector<std::string> rest;
};

// With --json, a refusal before any call (a usage or file error) is one
// JSON object too: "result" is null, as no operation ran, and "exit" the
// exit status. Off while a command runs: it prints its own outcome.
struct JsonRefusals {
  bool on = false;
  std::string command;  // the command's words, as far as they are known
};
JsonRefusals g_json;

void json_refusal(const std::string &message, int status) {
  if (!g_json.on || status <= 0) return;
  json_emit("{\"command\":" + json_string(g_json.command) + ",\"result\":null,\"exit\":" + std::to_string(status) +
            ",\"error\":" + json_string(message) + "}");
  g_json.on = false;  // one object
}

// One line on standard error; what the user typed or a file held is escaped.
int complain(const std::string &message, int status) {
  std::fprintf(stderr, "ktic: %s\n", printable(message).c_str());
  json_refusal(message, status);
  return status;
}

bool parse_options(int argc, char **argv, Options &o, std::string &err) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string &dst) {
      if (i + 1 >= argc) {
        err = a + " needs a value";
        return false;
      }
      dst = argv[++i];
      return true;
    };
    if (a == "--device") {
      std::string d;
      if (!value(d)) return false;
      if (o.reader.device.empty()) o.reader.device = d;
      else o.more_devices.push_back(d);
    } else if (a == "--config") {
      if (!value(o.reader.config)) return false;
    } else if (a == "--speed") {
      long long v = 0;
      if (!value(o.speed_given)) return false;
      // Checked against the reader chosen once all options are read.
      o.reader.speed = calls::parse_number(o.speed_given, 1, 10000000, v) ? static_cast<long>(v) : 0;
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--record") {
      if (!value(o.record)) return false;
    } else if (a == "--any-path") {
      o.any_path = true;
    } else if (a == "--help" || a == "-h") {
      o.show = "--help";
    } else if (a == "--version" || a == "-V") {
      o.show = "--version";
    } else if (a == "--man-page" || a == "--bash-completion") {
      o.show = a;
    } else if (a.size() > 1 && a[0] == '-') {
      err = "unknown option " + a + " (see: ktic --help)";
      return false;
    } else {
      o.rest.assign(argv + i, argv + argc);
      return true;
    }
  }
  return true;
}

// ktic --record FILE: the card changes a command made, added to the end of
// FILE when it ends. Appending lets one recording grow over several runs of
// the tool; the file stays within the recording bound as a whole.
class RecordFile {
 public:
  ~RecordFile() {
    if (file_) std::fclose(file_);
  }
  // Opens the file before anything touches the card; "" or why not.
  std::string open(const std::string &path) {
    path_ = path;
    // A regular file or refused at once: a FIFO would hold the run, a
    // device is no recording.
    calls::FileRules anywhere;
    anywhere.any_path = true;
    std::string why;
    const int fd = calls::open_named(anywhere, path, O_WRONLY | O_CREAT | O_APPEND, why);
    if (fd < 0) return why.find("not a regular file") != std::string::npos
                           ? "the recording " + path + " is not a regular file"
                           : "cannot open the recording " + path + ": " + why;
    file_ = ::fdopen(fd, "ab");
    if (!file_) {
      ::close(fd);
      return "cannot open the recording " + path + ": " + std::strerror(errno);
    }
    struct stat st;
    const long long held = ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    const size_t cap = calls::Recording::kCapacity;
    recorder_ = std::make_unique<calls::Recorder>(held >= static_cast<long long>(cap) ? 0 : cap - size_t(held));
    return "";
  }
  calls::Recorder *recorder() { return recorder_.get(); }
  // Appends what was recorded; the command's status, or the file's when
  // the recording is incomplete or cannot be written.
  int finish(int status) {
    if (!file_) return status;
    const std::string text = recorder_->text();
    const bool written = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) return complain("cannot write the recording " + path_, exit_status::kFile);
    if (const size_t missed = recorder_->missed())
      return complain("the recording " + path_ + " lacks " + std::to_string(missed) + " of the command's card changes",
                      status == exit_status::kOk ? exit_status::kFile : status);
    return status;
  }

 private:
  std::string path_;
  std::FILE *file_ = nullptr;
  std::unique_ptr<calls::Recorder> recorder_;
};

// A device given to --device more than once (by the same path, or by two
// paths to one device), or "".
std::string named_twice(const std::string &first, const std::vector<std::string> &more) {
  std::vector<std::string> seen{first};
  for (const std::string &d : more) {
    for (const std::string &s : seen) {
      struct stat a, b;
      if (s == d || (::stat(s.c_str(), &a) == 0 && ::stat(d.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
                     a.st_ino == b.st_ino))
        return d;
    }
    seen.push_back(d);
  }
  return "";
}

bool is_help_word(const std::string &w) { return w == "help" || w == "--help" || w == "-h"; }

// A card's chip name ("sle4442", "AT24C64") as the tool's commands spell it.
void canonical_first_word(std::vector<std::string> &rest) {
  if (rest.empty()) return;
  for (const Command &c : commands())
    if (std::strncmp(c.words, rest[0].c_str(), rest[0].size()) == 0 &&
        (c.words[rest[0].size()] == ' ' || c.words[rest[0].size()] == '\0'))
      return;
  if (const char *name = ktic::cards::canonical_card_name(rest[0])) rest[0] = name;
}


// --version, --man-page, --bash-completion and help in its spellings
// (ktic --help [GROUP], ktic help [GROUP], ktic GROUP --help, ktic GROUP
// help), version and list: answered without a reader. The exit status, or
// nothing when the words ask for none of them.
std::optional<int> answer_without_reader(const Options &o) {
  if (o.show == "--version") return print_version(o.json), exit_status::kOk;
  if (o.show == "--man-page") return print_man_page(), exit_status::kOk;
  if (o.show == "--bash-completion") return print_bash_completion(), exit_status::kOk;
  std::string help_group;
  bool help = o.show == "--help";
  if (!o.rest.empty() && o.rest[0] == "help") {
    help = true;
    if (o.rest.size() > 1) help_group = o.rest[1];
  } else if (!o.rest.empty() && ((o.rest.size() >= 2 && is_help_word(o.rest[1])) || is_help_word(o.rest.back()) ||
                                 help)) {
    help = true;
    help_group = o.rest[0];
  }
  if (help) {
    if (const char *name = ktic::cards::canonical_card_name(help_group); name && !is_command_word(help_group))
      help_group = name;
    if (print_help(stdout, help_group)) return exit_status::kOk;
    return complain("no command group '" + help_group + "' (see: ktic help)", exit_status::kUsage);
  }
  if (o.rest.empty()) {
    print_short_usage(stderr);
    return complain("no command given (see: ktic --help)", exit_status::kUsage);
  }
  if (o.rest[0] == "version") return print_version(o.json), exit_status::kOk;
  if (o.rest[0] == "list") {
    print_table(o.json);
    return exit_status::kOk;
  }
  return std::nullopt;
}

// What the words ask for: a call of the table (ktic call NAME ...) or a
// command of the tool, with its argument words.
struct Chosen {
  const calls::Call *call = nullptr;
  std::vector<std::string> words;
  std::string label;
  bool text = false, needs_reader = true;
  Runner runner = nullptr;
};

// Chooses from the tool's command table; the usage error's status, or
// nothing when the words name a command.
std::optional<int> choose(const Options &o, Chosen &c) {
  if (o.rest[0] == "call") {
    if (o.rest.size() < 2) return complain("call needs an operation name (see: ktic list)", exit_status::kUsage);
    if (!(c.call = calls::find(o.rest[1])))
      return complain("no operation " + o.rest[1] + " (see: ktic list)", exit_status::kUsage);
    c.words.assign(o.rest.begin() + 2, o.rest.end());
    c.label = "call " + o.rest[1];
    g_json.command = c.label;
    c.needs_reader = std::strchr(c.call->kinds, 'h') != nullptr;
    return std::nullopt;
  }
  size_t used = 0;
  const Command *cmd = match(o.rest, used);
  if (!cmd || (!(c.call = calls::find(cmd->call)) && !cmd->run)) {
    if (is_command_word(o.rest[0])) {
      complain("'" + o.rest[0] + "' needs more words; its commands:", exit_status::kUsage);
      print_help(stderr, o.rest[0]);
      return exit_status::kUsage;
    }
    return complain("unknown command '" + o.rest[0] + "' (see: ktic help)", exit_status::kUsage);
  }
  const std::vector<std::string> given(o.rest.begin() + long(used), o.rest.end());
  std::string err;
  c.words = lay_out(*cmd, given, err);
  if (!err.empty()) {
    if (err.rfind("usage:", 0) == 0) {
      print_usage(stderr, *cmd);
      json_refusal(err, exit_status::kUsage);
      return exit_status::kUsage;
    }
    return complain(err, exit_status::kUsage);
  }
  if (cmd->check) {
    err = cmd->check(given);
    if (!err.empty()) return complain(err, exit_status::kUsage);
  }
  // A command that reads its own words gets them as typed: an empty word
  // (an empty connection string) is then a word, not one left out.
  if (cmd->own_words) c.words = given;
  c.label = cmd->words;
  g_json.command = c.label;
  c.text = cmd->text_output;
  c.needs_reader = cmd->needs_reader;
  c.runner = cmd->run;
  return std::nullopt;
}

// The reader for the command (--device or --config, else KTIC_DEVICE or
// KTIC_CONFIG), checked before anything is opened, and the recording.
std::optional<int> settle_reader(Options &o, Chosen &c, RecordFile &record) {
  ReaderChoice &reader = o.reader;
  if (reader.device.empty() && reader.config.empty()) {
    if (const char *e = std::getenv("KTIC_DEVICE"); e && *e) reader.device = e;
    else if (const char *f = std::getenv("KTIC_CONFIG"); f && *f) reader.config = f;
  }
  if (!o.speed_given.empty())
    if (const std::string why = line_speed_problem(reader, o.speed_given); !why.empty())
      return complain(why, exit_status::kUsage);
  if (const std::string twice = named_twice(reader.device, o.more_devices); !twice.empty())
    return complain(twice + " is named twice with --device: each reader once", exit_status::kUsage);
  bool wants_config = false;
  for (const std::string &w : c.words) wants_config = wants_config || w == "@config";
  if ((c.needs_reader || wants_config) && reader.device.empty() && reader.config.empty())
    return complain("no reader given: use --device PATH or --config FILE", exit_status::kUsage);
  if (!o.more_devices.empty() && c.label != "issue")
    return complain("--device names one reader, except for issue, which runs on several at once",
                    exit_status::kUsage);
  if (wants_config) {
    std::string err;
    const std::string config = config_path(reader, err);
    if (config.empty()) return complain(err, exit_status::kUnreachable);
    for (std::string &w : c.words)
      if (w == "@config") w = config;
  }
  if (!o.record.empty()) {
    // A replay's calls are the file's, recorded already.
    if (c.label == "replay" || c.label == "issue")
      return complain("--record records card operations, not a " + c.label + " run", exit_status::kUsage);
    if (const std::string why = record.open(o.record); !why.empty()) return complain(why, exit_status::kFile);
  }
  return std::nullopt;
}

// A command of the tool, on the reader opened for it (dev, or -1).
int run_runner(const Options &o, const Chosen &c, RecordFile &record, int dev,
               const std::vector<ReaderChoice> &several, Output &out, const char *call_name) {
  RunContext ctx{dev, o.json, o.trace, c.label, "", "", -1};
  ctx.any_path = o.any_path;
  ctx.recorder = record.recorder();
  ctx.device = o.reader.device;
  ctx.readers = several;
  const long long rc = c.runner(ctx, c.words);
  if (dev >= 0) ic_exit(dev);
  g_json.on = o.json;  // a refusal of the words: the command printed nothing
  if (!ctx.usage_error.empty()) return complain(ctx.usage_error, exit_status::kUsage);
  if (!ctx.file_error.empty()) return complain(ctx.file_error, exit_status::kFile);
  if (!ctx.db_error.empty()) return complain(ctx.db_error, exit_status::kDatabase);
  if (ctx.exit_status >= 0) return ctx.exit_status;
  return rc < 0 ? out.fail(call_name, rc) : exit_status::kOk;
}

// A call of the table, its arguments made from the words.
int run_call(const Options &o, const Chosen &c, RecordFile &record, int dev, Output &out) {
  std::vector<calls::Value> values;
  const std::string err = calls::parse_args(*c.call, c.words, dev, values);
  if (!err.empty()) {
    if (dev >= 0) ic_exit(dev);
    g_json.on = o.json;
    return complain(err, exit_status::kUsage);
  }
  const long long rc = c.call->thunk(values);
  if (rc == 0) {
    RunContext ctx{dev, o.json, o.trace, c.label, "", "", -1};
    ctx.recorder = record.recorder();
    record_call(ctx, *c.call, values);
  }
  if (dev >= 0 && std::strcmp(c.call->name, "ic_exit") != 0) ic_exit(dev);
  if (rc < 0) return out.fail(c.call->name, rc);
  out.success(*c.call, values, rc, c.text);
  return exit_status::kOk;
}

int run_command(Options &o, RecordFile &record) {
  canonical_first_word(o.rest);
  for (size_t i = 0; i < o.rest.size() && i < 2; ++i) g_json.command += (i ? " " : "") + o.rest[i];
  if (const std::optional<int> answered = answer_without_reader(o)) return *answered;
  Chosen c;
  if (const std::optional<int> refused = choose(o, c)) return *refused;
  if (const std::optional<int> refused = settle_reader(o, c, record)) return *refused;

  const char *call_name = c.call ? c.call->name : c.label.c_str();
  Output out(c.label, call_name, o.json, o.trace);
  ReaderChoice &reader = o.reader;
  int dev = -1;
  std::vector<ReaderChoice> several;  // issue on several readers: the command opens them at once
  reader.clean_start = c.label == "issue";
  if (c.needs_reader && !o.more_devices.empty()) {
    several.push_back(reader);
    for (const std::string &d : o.more_devices) several.push_back({d, "", reader.speed, reader.clean_start});
  } else if (c.needs_reader) {
    const OpenResult opened = open_reader(reader);
    if (opened.dev < 0) {
      complain(opened.why, 0);
      if (!opened.next.empty()) std::fprintf(stderr, "ktic: next: %s\n", opened.next.c_str());
      if (o.json)
        json_emit("{\"command\":" + json_string(c.label) + ",\"call\":\"ic_init\",\"result\":" +
                  std::to_string(opened.dev) + ",\"error\":" + json_string(opened.why) + "}");
      return exit_code(opened.dev, "ic_init");
    }
    dev = opened.dev;
  }
  g_json.on = false;  // the command prints its own outcome
  if (c.runner) return run_runner(o, c, record, dev, several, out, call_name);
  return run_call(o, c, record, dev, out);
}

int run(int argc, char **argv) {
  Options o;
  std::string err;
  // Known before the options are read, for a refusal of the options.
  for (int i = 1; i < argc; ++i) g_json.on = g_json.on || std::strcmp(argv[i], "--json") == 0;
  if (!parse_options(argc, argv, o, err)) return complain(err, exit_status::kUsage);
  RecordFile record;
  return record.finish(run_command(o, record));
}

}  // namespace

int main(int argc, char **argv) {
  // Whatever goes wrong ends in a message and a status, never an abort:
  // nothing the tool makes is left behind on disk.
  int status;
  try {
    status = run(argc, argv);
  } catch (const std::filesystem::filesystem_error &e) {
    status = complain(e.what(), exit_status::kFile);
  } catch (const std::ios_base::failure &e) {
    status = complain(e.what(), exit_status::kFile);
  } catch (const std::exception &e) {
    status = complain(std::string("failed: ") + e.what(), exit_status::kRefused);
  }
  // With --json: the one value, printed when everything is known.
  json_flush();
  return status;
}
