#include "calls/replay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "calls/calls.h"

namespace ktic::calls {

namespace {

// Paged flash is moved in pieces a 16-bit length can always carry.
constexpr long long kPagedPiece = 2100;

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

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

long long run_statement(int icdev, const Statement &st, const Call &c, std::string &why) {
  const std::string_view kinds = c.kinds;
  const size_t numeric = size_t(std::count(kinds.begin(), kinds.end(), 'n'));
  const bool takes_data = kinds.find('x') != std::string_view::npos;
  const bool gives_output = kinds.find_first_of("or") != std::string_view::npos;
  if (st.arg_count > numeric)
    return file_error(why, c.name + std::string(" takes ") + std::to_string(numeric) + " numbers after the handle");

  std::array<long long, 4> args = st.args;
  CountLimit lim;
  const bool counted = count_limit(st, lim) && lim.size >= 0;
  if (counted) {
    const long long units = st.data.empty() ? -1 : static_cast<long long>(st.data.size() / lim.unit);
    args[lim.count_arg] = effective_count(args[lim.count_arg], units, lim.size - lim.address);
  }
  const long long count = counted ? args[lim.count_arg] : 0;
  if (counted && takes_data && count > 0 && st.data.size() < size_t(count) * lim.unit)
    return file_error(why, "the data hold " + std::to_string(st.data.size()) + " bytes, the count asks for " +
                               std::to_string(count * lim.unit));

  // Open the output file before the call, so that a file that cannot be
  // written stops the statement before it changes the card.
  File out;
  if (gives_output && !st.out_file.empty()) {
    std::string mode = st.out_mode;
    if (mode.find('b') == std::string::npos) mode += 'b';  // bytes as they are, on every system
    out.reset(std::fopen(st.out_file.c_str(), mode.c_str()));
    if (!out) return file_error(why, "cannot open the output file \"" + st.out_file + "\"");
  }

  std::vector<uint8_t> output;
  long long rc = 0;
  if (counted && lim.page_size && count > 0) {
    // Paged flash: pieces from the linear address, each with its own page and offset.
    for (long long done = 0; done < count && rc == 0; done += kPagedPiece) {
      const long long at = lim.address + done;
      const long long n = std::min(kPagedPiece, count - done);
      std::array<long long, 4> a = args;
      a[0] = at / lim.page_size;
      a[1] = at % lim.page_size;
      a[2] = n;
      const uint8_t *d = takes_data ? st.data.data() + done : nullptr;
      rc = call_once(c, icdev, a, d, takes_data ? size_t(n) : 0, output, why);
    }
  } else {
    rc = call_once(c, icdev, args, st.data.data(), st.data.size(), output, why);
  }
  if (rc != 0) return rc;
  if (out && !output.empty() && std::fwrite(output.data(), 1, output.size(), out.get()) != output.size())
    return file_error(why, "cannot write the output file \"" + st.out_file + "\"");
  if (out && std::fclose(out.release()) != 0) return file_error(why, "cannot write the output file \"" + st.out_file + "\"");
  return 0;
}

}  // namespace

ReplayResult replay_text(int icdev, std::string_view text, const IncludeReader &include) {
  ReplayResult r;
  std::vector<StatementText> parts;
  if (!split_statements(text, parts, r.index, r.why)) {
    r.code = kReplayFileError;
    return r;
  }
  // Everything is parsed first: a mistake in the last statement must not
  // leave a card half issued.
  std::vector<Statement> sts(parts.size());
  std::vector<const Call *> ops(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    r.index = i;
    r.code = kReplayFileError;
    if (!parse_call(parts[i].call, sts[i], r.why)) return r;
    if (parts[i].has_block && !parse_block(parts[i].block, include, sts[i].data, r.why)) return r;
    ops[i] = find(sts[i].name);
    if (!ops[i]) {
      r.why = "unknown operation " + sts[i].name;
      return r;
    }
    const std::string_view kinds = ops[i]->kinds;
    if (kinds.empty() || kinds[0] != 'h' || kinds.find('s') != std::string_view::npos) {
      r.why = sts[i].name + " cannot be replayed on a card";
      return r;
    }
  }
  r.code = 0;
  for (size_t i = 0; i < sts.size(); ++i) {
    r.index = i;
    r.code = run_statement(icdev, sts[i], *ops[i], r.why);
    if (r.code != 0) return r;
    ++r.statements;
  }
  r.index = 0;
  return r;
}

ReplayResult replay_file(int icdev, const std::string &path, const IncludeReader &include) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes)) {
    ReplayResult r;
    r.code = kReplayFileError;
    r.why = "cannot read \"" + path + "\"";
    return r;
  }
  return replay_text(icdev, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), include);
}

}  // namespace ktic::calls
