// Call text: any bytes as an issue file. Splitting, each call and each data
// block must end in a result or a clear error, never beyond the input or
// the data limit; measuring a block must agree with building it, with and
// without fields; and what parses must survive a round trip through the
// recorder's own writing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "calls/call_text.h"

using namespace ktic::calls;

namespace {

// One file an include may name; every other name cannot be read.
bool include(const std::string &path, std::vector<uint8_t> &bytes) {
  if (path != "f") return false;
  bytes.assign(300, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  return true;
}

void check_round_trip(const Statement &st) {
  std::vector<long> args;
  for (size_t k = 0; k < st.arg_count; ++k) {
    if (st.args[k] < 0) return;  // -1 is written back as its 32-bit pattern
    args.push_back(long(st.args[k]));
  }
  const std::string text = compose_statement(st.name, args, st.data.data(), st.data.size());
  std::vector<StatementText> parts;
  size_t bad = 0;
  std::string why;
  if (!split_statements(text, parts, bad, why) || parts.size() != 1) std::abort();
  Statement back;
  if (!parse_call(parts[0].call, back, why)) std::abort();
  if (back.name != st.name || back.arg_count != st.arg_count || back.args != st.args) std::abort();
  std::vector<uint8_t> data;
  if (parts[0].has_block != !st.data.empty()) std::abort();
  if (!parse_block(parts[0].block, include, data, why) || data != st.data) std::abort();
}

// With fields: a hook that gives a field's spec as its bytes, and refuses
// specs that start with '!'. Measuring and building must still agree, and
// a block without fields builds the same with the hook as without.
void check_fields(std::string_view block) {
  const FieldHook echo = [](std::string_view spec, std::vector<uint8_t> &out, std::string &why) {
    if (!spec.empty() && spec[0] == '!') {
      why = "refused";
      return false;
    }
    out.assign(spec.begin(), spec.end());
    return true;
  };
  const auto never = [](const std::string &) { return false; };
  BlockSize size;
  std::vector<uint8_t> built;
  std::string why;
  const bool measured = measure_block(block, include, echo, never, size, why);
  const bool ok = parse_block(block, include, echo, built, why);
  if (measured != ok || (ok && size.bytes != built.size()) || built.size() > kMaxBlockBytes) std::abort();
  if (!ok && why.empty()) std::abort();
  std::vector<uint8_t> plain;
  if (block.find("${") == std::string_view::npos && parse_block(block, include, plain, why) != ok) std::abort();
  if (ok && block.find("${") == std::string_view::npos && plain != built) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::vector<StatementText> parts;
  size_t bad = 0;
  std::string why;
  if (!split_statements(text, parts, bad, why)) {
    if (why.empty() || bad > parts.size()) std::abort();
    return 0;
  }
  for (const StatementText &p : parts) {
    // Each piece is a view into the input.
    if (p.call.data() < text.data() || p.call.data() + p.call.size() > text.data() + text.size()) std::abort();
    Statement st;
    if (!parse_call(p.call, st, why)) {
      if (why.empty()) std::abort();
      continue;
    }
    if (st.arg_count > st.args.size() || st.name.empty()) std::abort();
    if (p.has_block) check_fields(p.block);
    // Measuring a block (the check before the first call) and building it
    // (just before its statement runs) must agree on success and size.
    BlockSize block_size;
    const bool measured = !p.has_block || measure_block(p.block, include, [](const std::string &) { return false; }, block_size, why);
    if (p.has_block && !parse_block(p.block, include, st.data, why)) {
      if (why.empty() || measured) std::abort();
      continue;
    }
    if (!measured || block_size.bytes != st.data.size()) std::abort();
    // Checked before the first call while an earlier statement is still to
    // write the included file: the check must pass without reading it, and
    // leave the size unknown only when the block includes it.
    if (p.has_block) {
      BlockSize lazy;
      const auto written_later = [](const std::string &name) { return name == "f"; };
      if (!measure_block(p.block, include, written_later, lazy, why)) std::abort();
      if (lazy.known && lazy.bytes != st.data.size()) std::abort();
    }
    if (st.data.size() > kMaxBlockBytes) std::abort();
    check_round_trip(st);
  }
  return 0;
}
