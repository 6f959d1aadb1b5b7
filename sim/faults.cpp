/*
 * Turns a fault SPEC into an ordered list of rules, hands out at most one fault for each answered
 * request, and turns an answer frame into the timed pieces that go on the line. parse splits the
 * SPEC on ';' and then on ',', looks each kind up in a table that gives its value range and
 * default, and gives each rule its own seeded generator. next walks the rules in order and keeps
 * per-rule counts of requests seen and faults fired, so skip, times and the probability draws all
 * depend on the order of calls. shape then applies the chosen fault to the frame.
 */
#include "faults.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace ktic::sim {

namespace {

// Strips spaces, tabs and newlines at both ends; a blank string gives "".
std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\n");
  return s.substr(a, b - a + 1);
}

// Every separator yields a piece, so "a;;b" gives three pieces and "" gives one empty piece; each
// piece is trimmed.
std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t k = s.find(sep, start);
    out.push_back(trim(s.substr(start, k == std::string::npos ? std::string::npos : k - start)));
    if (k == std::string::npos) return out;
    start = k + 1;
  }
}

// Base 0 lets strtol read decimal, 0x hex and leading-0 octal. It fails on empty text, trailing
// characters, overflow (errno) or a value outside lo..hi, and out is left untouched on failure.
bool parse_long(const std::string &text, long lo, long hi, long &out, int base = 0) {
  if (text.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(text.c_str(), &end, base);
  if (errno || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// needs_value: the kind must have "=value"; takes_value: it may have one; lo..hi bound that value,
// and dflt is used when none is given.
struct KindRow {
  const char *name;
  FaultKind kind;
  bool needs_value, takes_value;
  long lo, hi, dflt;
};
constexpr KindRow kKinds[] = {
    {"silence", FaultKind::Silence, false, false, 0, 0, 0},
    {"lead", FaultKind::Lead, false, true, 0, 255, 0x00},
    {"bcc", FaultKind::Bcc, false, false, 0, 0, 0},
    {"cut", FaultKind::Cut, true, true, 0, 259, 0},
    {"slow", FaultKind::Slow, false, true, 1, 60000, 1000},
    {"status", FaultKind::Status, true, true, 1, 255, 0},
    {"noise", FaultKind::Noise, false, true, 1, 255, 8},
};

}  // namespace

std::optional<FaultPlan> FaultPlan::parse(const std::string &spec, std::string *error) {
  FaultPlan plan;
  // n also counts empty pieces, so an error names the rule by its place in SPEC: "a;;x" reports
  // rule 3.
  int n = 0;
  for (const std::string &text : split(spec, ';')) {
    ++n;
    // Empty pieces, such as one after a trailing ';', add no rule.
    if (text.empty()) continue;
    auto fail = [&](const std::string &why) -> std::optional<FaultPlan> {
      if (error) *error = "fault rule " + std::to_string(n) + " \"" + text + "\": " + why;
      return std::nullopt;
    };
    std::vector<std::string> items = split(text, ',');
    Rule rule;
    // The kind and its value.
    const std::string &head = items[0];
    // With no '=', substr(0, npos) takes the whole head as the name.
    const size_t eq = head.find('=');
    const std::string name = trim(head.substr(0, eq));
    const KindRow *row = nullptr;
    for (const KindRow &r : kKinds)
      if (name == r.name) row = &r;
    if (!row) return fail("unknown fault kind \"" + name + "\"");
    rule.fault.kind = row->kind;
    rule.fault.value = static_cast<int>(row->dflt);
    if (eq != std::string::npos) {
      long v;
      if (!row->takes_value) return fail(name + " takes no value");
      if (!parse_long(trim(head.substr(eq + 1)), row->lo, row->hi, v))
        return fail("value out of range " + std::to_string(row->lo) + "-" + std::to_string(row->hi));
      rule.fault.value = static_cast<int>(v);
    } else if (row->needs_value) {
      return fail(name + " needs a value");
    }
    // A lead value of 0x55 would leave the answer unspoiled, so it is refused.
    if (row->kind == FaultKind::Lead && rule.fault.value == 0x55) return fail("0x55 is the right lead byte");
    // Options.
    bool times_given = false;
    // The seed is applied only after all options are read, so where seed= stands among them does
    // not matter.
    long seed = 1;
    for (size_t i = 1; i < items.size(); ++i) {
      const std::string &opt = items[i];
      const size_t oe = opt.find('=');
      const std::string key = trim(opt.substr(0, oe));
      const std::string val = oe == std::string::npos ? "" : trim(opt.substr(oe + 1));
      long v = 0;
      if (key == "once" || key == "always") {
        if (oe != std::string::npos) return fail(key + " takes no value");
        rule.times = key == "once" ? 1 : 0;
        times_given = true;
      } else if (key == "times") {
        if (!parse_long(val, 0, 1000000000, v)) return fail("times must be 0 or more");
        rule.times = v;
        times_given = true;
      } else if (key == "p") {
        errno = 0;
        char *end = nullptr;
        // An empty value is caught before strtod runs; !(p >= 0 && p <= 1) also rejects NaN.
        double p = val.empty() ? -1 : std::strtod(val.c_str(), &end);
        if (val.empty() || errno || *end || !(p >= 0 && p <= 1)) return fail("p must be between 0 and 1");
        rule.p = p;
        // A rule with p runs without end unless times is given; because times_given is checked,
        // times wins whether it comes before or after p.
        if (!times_given) rule.times = 0;
      } else if (key == "seed") {
        if (!parse_long(val, 0, 0xFFFFFFFFL, v)) return fail("seed must be a number");
        seed = v;
      } else if (key == "cmd") {
        // The 0x or 0X prefix is stripped and the rest is read as hex, so "b7" and "0xb7" both
        // give 0xB7.
        std::string hex = val.rfind("0x", 0) == 0 || val.rfind("0X", 0) == 0 ? val.substr(2) : val;
        if (!parse_long(hex, 0, 255, v, 16)) return fail("cmd must be a command byte in hex");
        rule.cmd = static_cast<int>(v);
      } else if (key == "skip") {
        if (!parse_long(val, 0, 1000000000, v)) return fail("skip must be 0 or more");
        rule.skip = v;
      } else if (key == "at") {
        if (row->kind != FaultKind::Slow) return fail("at is an option of slow");
        if (!parse_long(val, 0, 259, v)) return fail("at must be 0-259");
        rule.fault.at = static_cast<int>(v);
      } else {
        return fail("unknown option \"" + key + "\"");
      }
    }
    // Each rule has its own generator, so draws made by one rule never shift another rule's
    // sequence.
    rule.rng.seed(static_cast<std::mt19937::result_type>(seed));
    plan.rules_.push_back(std::move(rule));
  }
  return plan;
}

void FaultPlan::append(FaultPlan other) {
  for (Rule &r : other.rules_) rules_.push_back(std::move(r));
}

// The filters run in order: command, exhausted, skip, probability. seen moves only for a rule that
// is still live and matches, so with cut=3,skip=1 the first call gives seen=1 and passes, and the
// second gives seen=2 and fires. A rule that passes leaves the request to later rules; once one
// fires, later rules are not consulted.
std::optional<Fault> FaultPlan::next(uint8_t cmd) {
  for (Rule &r : rules_) {
    if (r.cmd >= 0 && r.cmd != cmd) continue;
    if (r.times > 0 && r.fired >= r.times) continue;
    if (++r.seen <= r.skip) continue;
    if (r.p < 1.0 && std::uniform_real_distribution<double>(0.0, 1.0)(r.rng) >= r.p) continue;
    ++r.fired;
    ++fired_;
    Fault f = r.fault;
    if (f.kind == FaultKind::Noise) {
      std::uniform_int_distribution<int> byte(0, 255);
      // The noise bytes are drawn from the rule's generator when the rule fires: value bytes, each
      // 0-255.
      for (int i = 0; i < f.value; ++i) f.noise.push_back(static_cast<uint8_t>(byte(r.rng)));
    }
    return f;
  }
  return std::nullopt;
}

// An empty plan counts as spent; a rule with times 0 keeps the plan from ever being spent.
bool FaultPlan::spent() const {
  for (const Rule &r : rules_)
    if (r.times == 0 || r.fired < r.times) return false;
  return true;
}

// Cut with a value at or above the frame size sends it whole, and cut=0 sends nothing. Slow clamps
// at to the frame size: a 6-byte frame with at=4 gives 4 bytes now and 2 bytes after value ms, and
// at=0 delays the whole frame.
std::vector<Segment> shape(const std::vector<uint8_t> &frame, const Fault *fault) {
  if (!fault) return {Segment{0, frame}};
  std::vector<uint8_t> f = frame;
  switch (fault->kind) {
    case FaultKind::Silence:
      return {};
    case FaultKind::Lead:
      f[0] = static_cast<uint8_t>(fault->value);
      return {Segment{0, f}};
    case FaultKind::Bcc:
      f.back() ^= 0xFF;
      return {Segment{0, f}};
    case FaultKind::Cut:
      if (static_cast<size_t>(fault->value) < f.size()) f.resize(static_cast<size_t>(fault->value));
      if (f.empty()) return {};
      return {Segment{0, f}};
    case FaultKind::Slow: {
      const size_t at = std::min(static_cast<size_t>(fault->at), f.size());
      std::vector<Segment> out;
      if (at > 0) out.push_back(Segment{0, std::vector<uint8_t>(f.begin(), f.begin() + static_cast<long>(at))});
      out.push_back(Segment{fault->value, std::vector<uint8_t>(f.begin() + static_cast<long>(at), f.end())});
      return out;
    }
    case FaultKind::Status:
      return {Segment{0, f}};
    case FaultKind::Noise:
      return {Segment{0, fault->noise}, Segment{0, f}};
  }
  return {Segment{0, f}};
}

}  // namespace ktic::sim
