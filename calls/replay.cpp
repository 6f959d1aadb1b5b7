#include "calls/replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "base/files.h"
#include "calls/apdu.h"
#include "calls/apdu_read_back.h"
#include "calls/calls.h"
#include "calls/card_family.h"
#include "ktic.h"
#include "link/reader_status.h"

namespace ktic::calls {

namespace {

// Paged flash is moved in pieces a 16-bit length can always carry.
constexpr long long kPagedPiece = 2100;

// The table's row for a statement's (lowercased) name, whatever case the
// table writes it in.
const Call *find_operation(const std::string &name) {
  for (const Call &c : table()) {
    const std::string_view n = c.name;
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return &c;
  }
  return nullptr;
}

long long file_error(std::string &why, const std::string &what) {
  why = what;
  return kReplayFileError;
}

// What a successful call gave back, as the bytes its output file gets: a
// returned value as decimal text, a buffer as far as it was filled.
void take_output(const Call &c, const std::vector<Value> &v, std::vector<uint8_t> &out) {
  for (size_t i = 0; c.kinds[i]; ++i) {
    if (c.kinds[i] == 'r') {
      const std::string t = std::to_string(v[i].returned()) + "\n";
      out.insert(out.end(), t.begin(), t.end());
    } else if (c.kinds[i] == 'o') {
      const std::vector<uint8_t> &b = v[i].bytes;
      size_t n = b.size();
      const std::string_view name = c.name;
      if (name.size() > 6 && name.substr(name.size() - 6) == "_reset") n = atr_length(b.data(), b.size());
      // A T=1 reply: NAD, PCB, LEN, the LEN information bytes and the check byte.
      if (name.size() > 9 && name.substr(name.size() - 9) == "_protocol" && n >= 3) n = std::min(n, size_t(b[2]) + 4);
      out.insert(out.end(), b.begin(), b.begin() + long(n));
    }
  }
}

// Makes the call's values from the statement: the handle, the numeric
// arguments in order, the data for the byte argument; then runs it.
long long call_once(const Call &c, int icdev, const std::array<long long, 4> &args, const uint8_t *data, size_t len,
                    std::vector<uint8_t> &output, std::string &why) {
  std::vector<Value> v;
  size_t k = 0;
  for (size_t i = 0; c.kinds[i]; ++i) {
    Value x;
    switch (c.kinds[i]) {
      case 'h':
        x.num = icdev;
        break;
      case 'n':
        x.num = args[k++];
        break;
      case 'x':
        x.bytes.assign(data, data + len);
        break;
      default:
        break;
    }
    v.push_back(std::move(x));
  }
  std::string err = size_outputs(c, v);
  if (err.empty()) err = check_inputs(c, v);
  if (!err.empty()) return file_error(why, err);
  const long long rc = c.thunk(v);
  if (rc == 0) take_output(c, v, output);
  return rc;
}

// ---- Files the statements name -------------------------------------------

// The include reader for names the rules allow: under the folder, each file
// is read through the descriptor the rules' walk opened; a name they refuse
// sets refused to the reason.
IncludeReader confined(const FileRules &files, const IncludeReader &include, std::string &refused) {
  return [&files, &include, &refused](const std::string &name, std::vector<uint8_t> &bytes) {
    if (files.any_path) return include(name, bytes);
    std::string why;
    bool by_rules = false;
    const int fd = open_named(files, name, O_RDONLY, why, &by_rules);
    if (fd < 0) {
      if (by_rules) refused = why;
      return false;
    }
    base::Refusal not_taken;
    const bool ok = base::read_open_file(fd, size_t(kMaxReadFile), bytes, not_taken);
    ::close(fd);
    return ok;
  };
}

// ---- One statement -------------------------------------------------------------

// What is known of a statement before anything runs.
struct Planned {
  // A row of the operation table; an APDU to the card or the SAM; the SAM's
  // reset (each build resets it with its own call).
  enum class Kind { kTable, kApdu, kSamReset };
  Statement st;
  Kind kind = Kind::kTable;
  const Call *op = nullptr;
  std::string_view block;
  bool has_block = false;
  bool has_output = false;  // the statement writes what it reads to st.out_file
  bool block_known = true;  // the block's bytes can be built before anything runs
  bool checks_answer = false;  // the card's status word is checked against rules
  ApduRules rules;
  bool sam() const { return sam_statement(st.name); }
};

// What a run keeps from statement to statement: the answers named so far,
// the selects since the card's last reset, and the writes that succeeded.
struct RunState {
  Answers answers;
  std::vector<std::vector<uint8_t>> selects;
  std::vector<WrittenArea> *written = nullptr;
};

constexpr uint8_t kSelectIns = 0xA4;
constexpr unsigned kSwOk = 0x9000;

// The answer of a hand-written T=1 block (the reply NAD PCB LEN INF and
// its check byte): its data and status word; false and why when the card
// did not answer it with an information block carrying a status word.
bool block_answer(const std::vector<uint8_t> &reply, std::vector<uint8_t> &data, unsigned &sw, std::string &why) {
  if (reply.size() < 3) {
    why = "the card's answer is no block";
    return false;
  }
  const uint8_t pcb = reply[1];
  if (pcb & 0x80) {
    why = (pcb & 0x40) ? "the card answered a control block (S-block), not the command"
                       : "the card answered an R-block: it did not take the block (its sequence number out of "
                         "turn, or a bad check byte), so the command was not carried out";
    return false;
  }
  const size_t len = reply[2];
  if (len < 2 || reply.size() < 3 + len) {
    why = "the card's answer carries no status word";
    return false;
  }
  sw = 256u * reply[3 + len - 2] + reply[3 + len - 1];
  data.assign(reply.begin() + 3, reply.begin() + long(3 + len - 2));
  return true;
}

// An answer a statement names, announced before anything runs: zeros as
// many as its APDU's Le asks for (8 without one).
void announce(const Planned &p, const std::vector<uint8_t> &apdu, Answers &answers) {
  if (p.rules.answer.empty()) return;
  const long le = p.kind == Planned::Kind::kApdu ? apdu_le(apdu) : -1;
  answers[p.rules.answer] = Answer{std::vector<uint8_t>(le > 0 ? size_t(le) : 8, 0), false};
}

// The statement's arguments after its counting rule, for a data length
// (-1: no data); false and why when the data cannot satisfy the count.
bool counted_args(const Planned &p, long long data_bytes, std::array<long long, 4> &args, long long &count,
                  CountLimit &lim, bool &counted, std::string &why) {
  args = p.st.args;
  count = 0;
  counted = count_limit(p.st, lim) && lim.size >= 0;
  if (!counted) return true;
  const long long units = data_bytes < 0 ? -1 : data_bytes / lim.unit;
  args[lim.count_arg] = effective_count(args[lim.count_arg], units, lim.size - lim.address);
  count = args[lim.count_arg];
  const bool takes_data = std::strchr(p.op->kinds, 'x') != nullptr;
  if (takes_data && count > 0 && std::max(data_bytes, 0LL) < count * lim.unit) {
    why = "the data hold " + std::to_string(std::max(data_bytes, 0LL)) + " bytes, the count asks for " +
          std::to_string(count * lim.unit);
    return false;
  }
  return true;
}

// Runs c with arguments already counted; paged flash goes in pieces, each
// with its own page and offset. output collects what reads give.
long long run_counted(const Call &c, int icdev, const std::array<long long, 4> &args, long long count,
                      const CountLimit &lim, bool counted, const std::vector<uint8_t> &data,
                      std::vector<uint8_t> &output, std::string &why) {
  const bool takes_data = std::strchr(c.kinds, 'x') != nullptr;
  if (!counted || !lim.page_size || count <= 0) return call_once(c, icdev, args, data.data(), data.size(), output, why);
  const long long page = args[0], offset = args[1];
  // Out of the card as written: the library's own answer, not another place.
  if (offset < 0 || offset >= lim.page_size || page < 0 || page >= lim.size / lim.page_size)
    return call_once(c, icdev, args, data.data(), data.size(), output, why);
  long long rc = 0;
  for (long long done = 0; done < count && rc == 0; done += kPagedPiece) {
    const long long at = lim.address + done;
    const long long n = std::min(kPagedPiece, count - done);
    std::array<long long, 4> a = args;
    a[0] = at / lim.page_size;
    a[1] = at % lim.page_size;
    a[2] = n;
    const uint8_t *d = takes_data ? data.data() + done : nullptr;
    rc = call_once(c, icdev, a, d, takes_data ? size_t(n) : 0, output, why);
  }
  return rc;
}

// The card write a statement makes with its counted arguments: the bytes
// the count takes from the data (all of them when nothing is counted).
WrittenArea written_area(const Planned &p, size_t index, const std::array<long long, 4> &args, long long count,
                         const CountLimit &lim, bool counted, const std::vector<uint8_t> &data) {
  WrittenArea w;
  w.index = index;
  w.name = p.st.name;
  w.args = args;
  w.arg_count = p.st.arg_count;
  if (std::strchr(p.op->kinds, 'x')) {
    size_t n = data.size();
    if (counted && count >= 0) n = std::min(n, size_t(count) * lim.unit);
    w.data.assign(data.begin(), data.begin() + long(n));
  }
  return w;
}

// An APDU statement: the APDU to the card or the SAM, its answer checked,
// named and kept; a select remembered, a write noted.
long long run_apdu(int icdev, const Planned &p, size_t index, const std::vector<uint8_t> &apdu, RunState &run,
                   std::vector<uint8_t> &output, std::string &why) {
  if (!apdu_shape(apdu, why)) return kReplayFileError;
  std::vector<uint8_t> answer;
  unsigned sw = 0;
  const long long rc = transmit_apdu(icdev, p.sam(), apdu, answer, sw);
  if (rc != 0) return rc;
  why = refusal(p.rules, sw);
  if (!why.empty()) return kReplayRefused;
  if (!p.rules.answer.empty()) run.answers[p.rules.answer] = Answer{answer, true};
  if (!p.sam() && sw == kSwOk) {
    if (apdu[1] == kSelectIns) run.selects.push_back(apdu);
    else if (run.written && readable_write(apdu[1])) run.written->push_back(apdu_written_area(index, apdu, run.selects));
  }
  output = answer;
  output.push_back(uint8_t(sw >> 8));
  output.push_back(uint8_t(sw));
  return 0;
}

long long run_statement(int icdev, const Planned &p, size_t index, const FileRules &files,
                        const std::vector<uint8_t> &data, RunState &run, std::string &why) {
  std::vector<uint8_t> output;
  if (p.kind != Planned::Kind::kTable) {
    long long rc = 0;
    if (p.kind == Planned::Kind::kSamReset) rc = reset_sam(icdev, output);
    else rc = run_apdu(icdev, p, index, data, run, output, why);
    if (rc != 0) return rc;
    const bool append = p.st.out_mode.find('a') != std::string::npos;
    if (p.has_output && !write_named(files, p.st.out_file, append, output, why)) return kReplayFileError;
    return 0;
  }
  std::vector<WrittenArea> *written = run.written;
  std::array<long long, 4> args;
  long long count;
  CountLimit lim;
  bool counted;
  if (!counted_args(p, p.has_block && !data.empty() ? static_cast<long long>(data.size()) : -1, args, count, lim,
                    counted, why))
    return kReplayFileError;

  const long long rc = run_counted(*p.op, icdev, args, count, lim, counted, data, output, why);
  if (rc != 0) return rc;
  if (written && p.op->writes_card) written->push_back(written_area(p, index, args, count, lim, counted, data));
  if (p.st.name == "cpu_reset") run.selects.clear();
  if (p.checks_answer) {
    // A hand-written block: the card must have carried out its command.
    std::vector<uint8_t> answer;
    unsigned sw = 0;
    if (!block_answer(output, answer, sw, why)) return kReplayRefused;
    why = refusal(p.rules, sw);
    if (!why.empty()) return kReplayRefused;
    if (!p.rules.answer.empty()) run.answers[p.rules.answer] = Answer{answer, true};
  }
  // The call has succeeded: only now does its file change, so that a failed
  // read leaves what the file held.
  const bool append = p.st.out_mode.find('a') != std::string::npos;
  if (p.has_output && !write_named(files, p.st.out_file, append, output, why)) return kReplayFileError;
  return 0;
}

// Everything about a statement that can be known before the first call;
// false and why otherwise.
bool plan(const StatementText &text, const FileRules &files, const IncludeReader &include, const FieldHook &field,
          const std::set<std::string> &written, Answers &announced, Planned &p, unsigned long long &file_bytes,
          std::string &why) {
  if (!parse_call(text.call, p.st, why)) return false;
  p.block = text.block;
  p.has_block = text.has_block;
  const Statement &st = p.st;
  if (st.name == "sam_reset") {
    p.kind = Planned::Kind::kSamReset;
    if (st.arg_count || !st.options.empty() || p.has_block || st.data_arg) {
      why = "sam_reset takes the handle and at most an output file";
      return false;
    }
    if (!st.out_file.empty()) {
      why = output_problem(files, st.out_file);
      if (!why.empty()) return false;
      p.has_output = true;
    }
    return true;
  }
  p.op = find_operation(st.name);
  if (!p.op) {
    why = "unknown operation " + printable(st.name);
    return false;
  }
  if (!replayable(st.name)) {
    why = printable(st.name) + " is not an operation an issue file may run";
    return false;
  }
  const bool apdu = apdu_statement(st.name);
  if (apdu || st.name == "cpu_protocol") {
    if (!apdu_rules(st, p.rules, why)) return false;
    p.checks_answer = true;
  } else if (!st.options.empty()) {
    why = st.name + " takes no " + st.options.front().first + "= (only APDU statements do)";
    return false;
  }
  if (apdu) {
    p.kind = Planned::Kind::kApdu;
    if (st.arg_count || !p.has_block) {
      why = st.name + " takes its APDU from the data block after it, and no numbers";
      return false;
    }
  }
  const std::string_view kinds = p.op->kinds;
  const size_t numeric = size_t(std::count(kinds.begin(), kinds.end(), 'n'));
  if (st.arg_count > numeric) {
    why = st.name + " takes " + std::to_string(numeric) + " numbers after the handle, not " +
          std::to_string(st.arg_count);
    return false;
  }
  // A read needs a file for what it reads. The microprocessor card's reset
  // and exchange are recorded for what they do to the card, without one:
  // their answer is kept only when a file is named.
  const bool answer_optional = st.name == "cpu_reset" || st.name == "cpu_protocol" || apdu;
  if (kinds.find_first_of("or") != std::string_view::npos && !(answer_optional && st.out_file.empty())) {
    if (st.out_file.empty()) {
      why = st.name + " reads: it needs an output file (a \"name\" argument)";
      return false;
    }
    why = output_problem(files, st.out_file);
    if (!why.empty()) return false;
    p.has_output = true;
  }
  BlockSize size;
  bool uses_answers = false;
  std::vector<uint8_t> apdu_bytes;
  if (p.has_block) {
    const auto later = [&](const std::string &name) { return written.count(name) != 0; };
    std::string refused;
    const FieldHook hook = with_answers(field, announced, uses_answers);
    const IncludeReader reader = confined(files, include, refused);
    if (!measure_block(p.block, reader, hook, later, size, why)) {
      if (!refused.empty()) why = refused;
      return false;
    }
    p.block_known = size.known && !uses_answers;
    file_bytes += size.bytes;
    if (file_bytes > kMaxFileBytes) {
      why = "the file's data blocks produce more than " + std::to_string(kMaxFileBytes) + " bytes";
      return false;
    }
    // An APDU is checked whole, its answers standing in as zeros.
    if (apdu && size.known) {
      if (size.bytes > KT_APDU_MAX || !parse_block(p.block, reader, hook, apdu_bytes, why) ||
          !apdu_shape(apdu_bytes, why)) {
        if (why.empty()) why = "an APDU is at most " + std::to_string(KT_APDU_MAX) + " bytes";
        return false;
      }
    }
  }
  announce(p, apdu_bytes, announced);
  if (apdu) return true;
  if (size.known && !uses_answers) {
    std::array<long long, 4> args;
    long long count;
    CountLimit lim;
    bool counted;
    const long long bytes = p.has_block && size.bytes ? static_cast<long long>(size.bytes) : -1;
    if (!counted_args(p, bytes, args, count, lim, counted, why)) return false;
  }
  return true;
}

}  // namespace

bool replayable(std::string_view name) {
  static const std::set<std::string_view> names = [] {
    std::set<std::string_view> s;
    // Card families: the operations that issue a card.
    static const std::vector<std::string> generated = [] {
      std::vector<std::string> v;
      auto add = [&](std::initializer_list<const char *> ops, std::initializer_list<const char *> chips) {
        for (const char *chip : chips)
          for (const char *op : ops) v.push_back(std::string(op) + chip);
      };
      add({"swr_", "srd_", "chk_"}, {"24c01a", "24c02", "24c04", "24c08", "24c16", "24c32", "24c64"});
      add({"swr_", "srd_", "eral_", "chk_"}, {"93c46a", "93c46", "93c57", "93c66"});
      add({"swr_", "srd_", "rdstrg_", "chk_"}, {"45d041"});
      add({"swr_", "srd_", "csc_", "wsc_", "rsc_", "rsct_", "pwr_", "prd_", "chk_"}, {"4442"});
      add({"swr_", "srd_", "pwr_", "prd_", "chk_"}, {"4432"});
      add({"swr_", "srd_", "csc_", "wsc_", "rsc_", "rsct_", "cesc_", "wesc_", "resc_", "resct_", "ser_", "fakefus_",
           "clrpr_", "clrrd_", "psnl_", "chk_"},
          {"4404"});
      add({"swr_", "srd_", "csc_", "wsc_", "rsc_", "rsct_", "eswc_", "psnl_", "chk_"}, {"4406"});
      add({"swr_", "srd_", "wrwpb_", "rdwpb_", "csc_", "wsc_", "rsc_", "rsct_", "pwr_", "chk_"}, {"4428"});
      add({"swr_", "srd_", "wrwpb_", "rdwpb_", "pwr_", "chk_"}, {"4418"});
      add({"swr_", "srd_", "ser_", "csc_", "wsc_", "rsc_", "rsct_", "cesc_", "wesc_", "resc_", "resct_", "clrpr_",
           "clrrd_", "fakefus_", "psnl_", "chk_"},
          {"102", "1604", "1604b"});
      for (const char *reader : {"srd_ver", "set_baud", "cmp_dvsc", "srd_dvsc", "swr_dvsc", "setsc_md", "turn_on",
                                 "turn_off", "auto_pull", "get_status", "swr_eeprom", "srd_eeprom", "srd_snr",
                                 "dv_beep", "write_45", "read_45", "cpu_reset", "cpu_protocol", "cpu_transmit",
                                 "sam_transmit", "sam_reset"})
        v.push_back(reader);
      return v;
    }();
    for (const std::string &n : generated) s.insert(n);
    return s;
  }();
  return names.count(name) != 0;
}

namespace {

// Everything about the text that can be checked without a call: a mistake
// in the last statement must not leave a card half issued.
bool check_text(std::string_view text, const IncludeReader &include, const FileRules &files, const FieldHook &field,
                std::vector<Planned> &plans, ReplayResult &r) {
  std::vector<StatementText> parts;
  if (!split_statements(text, parts, r.index, r.why)) {
    r.code = kReplayFileError;
    return false;
  }
  if (parts.size() > kMaxStatements) {
    r.code = kReplayFileError;
    r.index = kMaxStatements;
    r.why = "more than " + std::to_string(kMaxStatements) + " statements";
    return false;
  }
  plans.assign(parts.size(), Planned{});
  std::set<std::string> written;  // output files of the statements so far
  Answers announced;              // the answers named so far
  unsigned long long file_bytes = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    r.index = i;
    if (!plan(parts[i], files, include, field, written, announced, plans[i], file_bytes, r.why)) {
      r.code = kReplayFileError;
      return false;
    }
    if (!plans[i].st.out_file.empty()) written.insert(plans[i].st.out_file);
  }
  std::vector<std::string_view> operations;
  for (const Planned &p : plans) operations.push_back(p.st.name);
  if (!one_card(operations, r.index, r.why)) {
    r.code = kReplayFileError;
    return false;
  }
  r.index = 0;
  return true;
}

bool read_issue_file(const std::string &path, std::vector<uint8_t> &bytes, ReplayResult &r) {
  if (read_file(path, bytes)) return true;
  r.code = kReplayFileError;
  r.why = "cannot read \"" + printable(path) + "\" (a regular file of at most " + std::to_string(kMaxReadFile >> 20) +
          " MiB)";
  return false;
}

std::string_view as_text(const std::vector<uint8_t> &bytes) {
  return std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

}  // namespace

bool needs_sam(std::string_view text) {
  std::vector<StatementText> parts;
  size_t bad = 0;
  std::string why;
  if (!split_statements(text, parts, bad, why)) return false;
  for (const StatementText &t : parts) {
    Statement st;
    if (parse_call(t.call, st, why) && sam_statement(st.name)) return true;
  }
  return false;
}

ReplayResult check_sam(int icdev, std::string_view text) {
  ReplayResult r;
  if (!needs_sam(text)) return r;
  kt_int state = 0;
  r.code = get_status(icdev, &state);
  if (r.code != 0) {
    r.why = "the reader's status cannot be read";
  } else if (!(state & 0x02)) {
    r.code = -reader_status::kNoSam;
    r.why = "the file talks to the SAM, and the SAM socket is empty";
  }
  return r;
}

ReplayResult check_file(const std::string &path, const IncludeReader &include, const FileRules &files) {
  return check_file(path, include, files, ReplayHooks());
}

ReplayResult check_file(const std::string &path, const IncludeReader &include, const FileRules &files,
                        const ReplayHooks &hooks) {
  ReplayResult r;
  std::vector<uint8_t> bytes;
  std::vector<Planned> plans;
  if (read_issue_file(path, bytes, r)) check_text(as_text(bytes), include, files, hooks.field, plans, r);
  return r;
}

ReplayResult replay_text(int icdev, std::string_view text, const IncludeReader &include, const FileRules &files) {
  return replay_text(icdev, text, include, files, ReplayHooks());
}

ReplayResult replay_text(int icdev, std::string_view text, const IncludeReader &include, const FileRules &files,
                         const ReplayHooks &hooks) {
  ReplayResult r;
  std::vector<Planned> plans;
  if (!check_text(text, include, files, hooks.field, plans, r)) return r;
  // Then each block is built just before its statement runs.
  std::string refused;
  const IncludeReader include_here = confined(files, include, refused);
  RunState run;
  run.written = hooks.written;
  bool unknown = false;  // every answer used is known by now
  const FieldHook field = with_answers(hooks.field, run.answers, unknown);
  for (size_t i = 0; i < plans.size(); ++i) {
    r.index = i;
    std::vector<uint8_t> data;
    if (plans[i].has_block && !parse_block(plans[i].block, include_here, field, data, r.why)) {
      if (!refused.empty()) r.why = refused;
      r.code = kReplayFileError;
      return r;
    }
    r.code = run_statement(icdev, plans[i], i, files, data, run, r.why);
    if (r.code != 0) return r;
    ++r.statements;
  }
  r.index = 0;
  return r;
}

ReplayResult replay_file(int icdev, const std::string &path, const IncludeReader &include, const FileRules &files) {
  return replay_file(icdev, path, include, files, ReplayHooks());
}

ReplayResult replay_file(int icdev, const std::string &path, const IncludeReader &include, const FileRules &files,
                         const ReplayHooks &hooks) {
  ReplayResult r;
  std::vector<uint8_t> bytes;
  if (!read_issue_file(path, bytes, r)) return r;
  return replay_text(icdev, as_text(bytes), include, files, hooks);
}

ReplayResult plan_text(std::string_view text, const IncludeReader &include, const FileRules &files,
                       const ReplayHooks &hooks, std::vector<WrittenArea> &plan, size_t &unplanned) {
  ReplayResult r;
  plan.clear();
  unplanned = 0;
  std::vector<Planned> plans;
  if (!check_text(text, include, files, hooks.field, plans, r)) return r;
  std::string refused;
  const IncludeReader include_here = confined(files, include, refused);
  Answers announced;
  std::vector<std::vector<uint8_t>> selects;  // since the last reset
  bool selects_known = true;                  // each of them can be built now
  for (size_t i = 0; i < plans.size(); ++i) {
    const Planned &p = plans[i];
    if (p.st.name == "cpu_reset") {
      selects.clear();
      selects_known = true;
    }
    if (p.kind == Planned::Kind::kSamReset) continue;
    if (p.kind == Planned::Kind::kApdu || p.checks_answer) {
      // The APDU with its answers standing in: what it selects or writes.
      bool unknown = false;
      std::vector<uint8_t> apdu;
      r.index = i;
      if (p.kind == Planned::Kind::kApdu &&
          !parse_block(p.block, include_here, with_answers(hooks.field, announced, unknown), apdu, r.why)) {
        if (!refused.empty()) r.why = refused;
        r.code = kReplayFileError;
        plan.clear();
        return r;
      }
      announce(p, apdu, announced);
      if (p.kind != Planned::Kind::kApdu || p.sam() || apdu.size() < 4) continue;
      const bool known = p.block_known && !unknown;
      if (apdu[1] == kSelectIns) {
        if (known) selects.push_back(apdu);
        else selects_known = false;
      } else if (readable_write(apdu[1])) {
        if (known && selects_known) plan.push_back(apdu_written_area(i, apdu, selects));
        else ++unplanned;
      }
      continue;
    }
    if (!p.op->writes_card) continue;
    if (!p.block_known) {
      ++unplanned;
      continue;
    }
    r.index = i;
    std::vector<uint8_t> data;
    std::array<long long, 4> args;
    long long count;
    CountLimit lim;
    bool counted;
    if ((p.has_block && !parse_block(p.block, include_here, hooks.field, data, r.why)) ||
        !counted_args(p, p.has_block && !data.empty() ? static_cast<long long>(data.size()) : -1, args, count, lim,
                      counted, r.why)) {
      if (!refused.empty()) r.why = refused;
      r.code = kReplayFileError;
      plan.clear();
      return r;
    }
    plan.push_back(written_area(p, i, args, count, lim, counted, data));
  }
  r.index = 0;
  return r;
}

namespace {

// A readable area of a plan: where its bytes lie and what it should hold.
struct ReadableArea {
  const WrittenArea *area;
  const Call *read;
  CountLimit lim;
  std::string space;  // the read and, for zoned cards, the zone: areas in one space may overlap
  long long from;     // first byte
  std::vector<uint8_t> expected;
};

bool proves_nothing(const std::vector<uint8_t> &b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0x00; }) ||
         std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0xFF; });
}

std::vector<ReadableArea> readable_areas(const std::vector<WrittenArea> &plan) {
  std::vector<ReadableArea> areas;
  for (const WrittenArea &w : plan) {
    const Call *write = find_operation(w.name);
    if (!write || !write->read_partner || w.data.empty()) continue;
    ReadableArea a{&w, find_operation(write->read_partner), {}, {}, 0, w.data};
    Statement st;
    st.name = w.name;
    st.args = w.args;
    st.arg_count = w.arg_count;
    if (!a.read || !count_limit(st, a.lim) || a.lim.size < 0) continue;
    a.space = write->read_partner;
    if (a.lim.count_arg == 2 && !a.lim.page_size) a.space += "/" + std::to_string(w.args[0]);
    a.from = a.lim.address * a.lim.unit;
    areas.push_back(std::move(a));
  }
  // A later write over the same bytes is what the card holds at the end:
  // each space's image after the whole plan, as far as the card reaches,
  // gives every area the bytes to expect (one pass, however many writes).
  std::map<std::string, std::vector<uint8_t>> image;
  const auto reach = [](const ReadableArea &a) {
    return std::min(a.from + static_cast<long long>(a.expected.size()), a.lim.size * a.lim.unit);
  };
  for (const ReadableArea &a : areas) {
    const long long end = reach(a);
    if (a.from < 0 || a.from >= end) continue;
    std::vector<uint8_t> &img = image[a.space];
    if (img.size() < size_t(end)) img.resize(size_t(end));
    std::copy(a.expected.begin(), a.expected.begin() + (end - a.from), img.begin() + a.from);
  }
  for (ReadableArea &a : areas) {
    const long long end = reach(a);
    if (a.from < 0 || a.from >= end) continue;
    const std::vector<uint8_t> &img = image[a.space];
    std::copy(img.begin() + a.from, img.begin() + end, a.expected.begin());
  }
  return areas;
}

}  // namespace

ReadBack read_back(int icdev, const std::vector<WrittenArea> &plan, long long &code, std::string &why,
                   size_t *compared) {
  code = 0;
  why.clear();
  if (compared) *compared = 0;
  if (std::any_of(plan.begin(), plan.end(), [](const WrittenArea &w) { return w.name == kApduWriteName; }))
    return apdu_read_back(icdev, plan, code, why, compared);
  const std::vector<ReadableArea> areas = readable_areas(plan);
  if (areas.empty()) return ReadBack::kNothingReadable;
  size_t differ = 0, proven = 0;
  for (const ReadableArea &a : areas) {
    const long long count = a.area->args[a.lim.count_arg];
    std::vector<uint8_t> got;
    const long long rc = run_counted(*a.read, icdev, a.area->args, count, a.lim, true, {}, got, why);
    if (rc != 0) {
      code = rc;
      why = "reading back statement " + std::to_string(a.area->index) + " with " + a.read->name +
            (why.empty() ? std::string() : ": " + why);
      return ReadBack::kFailed;
    }
    if (compared) ++*compared;
    const bool holds = got.size() >= a.expected.size() && std::equal(a.expected.begin(), a.expected.end(), got.begin());
    if (!holds) ++differ;
    else if (!proves_nothing(a.expected)) ++proven;
  }
  if (differ == 0) return ReadBack::kAll;
  if (proven == 0) return ReadBack::kNone;
  return ReadBack::kPart;
}

}  // namespace ktic::calls
