// Recording read back: any bytes choose recorded operations of this build's
// table and the values they were called with. What the recorder writes
// splits into exactly the statements it recorded, in order, each parsing
// to the same name, arguments (as the 32-bit values written) and data.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calls/call_text.h"
#include "calls/calls.h"
#include "calls/recorder.h"

using namespace ktic::calls;

namespace {

const std::vector<const Call *> &recorded_rows() {
  static const std::vector<const Call *> rows = [] {
    std::vector<const Call *> r;
    for (const Call &c : table())
      if (recorded_operation(c.name)) r.push_back(&c);
    return r;
  }();
  return rows;
}

std::string lower(const std::string &s) {
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

bool no_file(const std::string &, std::vector<uint8_t> &) { return false; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<const Call *> &rows = recorded_rows();
  if (rows.empty()) return 0;
  FuzzedDataProvider in(data, size);
  // Small capacities too, so that statements are refused for want of room.
  Recorder rec(in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(0, 4000) : Recording::kCapacity);
  std::vector<RecordedCall> expected;
  while (in.remaining_bytes() > 0 && expected.size() < 64) {
    const Call &c = *rows[in.ConsumeIntegralInRange<size_t>(0, rows.size() - 1)];
    std::vector<Value> v(std::strlen(c.kinds));
    for (size_t i = 0; c.kinds[i]; ++i) {
      if (c.kinds[i] == 'n')
        v[i].num = in.ConsumeBool() ? in.ConsumeIntegralInRange<long long>(0, 600) : in.ConsumeIntegral<int32_t>();
      else if (c.kinds[i] == 'x')
        v[i].bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 700));
      else if (c.kinds[i] == 's')
        v[i].text = in.ConsumeRandomLengthString(20);
    }
    RecordedCall st;
    if (!statement_of(c, v, st)) std::abort();
    const Recorder::Note note = rec.record(c, v);
    if (note.outcome == Recorder::Outcome::kRecorded)
      expected.push_back(st);
    else if (note.outcome != Recorder::Outcome::kFull || note.line.empty())
      std::abort();
  }
  if (rec.statements() != expected.size()) std::abort();

  const std::string text = rec.text();
  std::vector<StatementText> parts;
  size_t bad = 0;
  std::string why;
  if (!split_statements(text, parts, bad, why) || parts.size() != expected.size()) std::abort();
  for (size_t i = 0; i < parts.size(); ++i) {
    const RecordedCall &want = expected[i];
    Statement got;
    if (!parse_call(parts[i].call, got, why)) std::abort();
    if (got.name != lower(want.name) || got.arg_count != want.args.size()) std::abort();
    for (size_t k = 0; k < got.arg_count; ++k)
      if (static_cast<uint32_t>(got.args[k]) != static_cast<uint32_t>(want.args[k])) std::abort();
    if (parts[i].has_block != !want.data.empty() || got.data_arg != !want.data.empty()) std::abort();
    if (parts[i].has_block && (!parse_block(parts[i].block, no_file, got.data, why) || got.data != want.data))
      std::abort();
  }
  return 0;
}
