#include "calls/recorder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/hex.h"
#include "calls/apdu.h"

#include "calls/replay.h"

namespace ktic::calls {

namespace {

std::string lower(std::string_view s) {
  std::string o(s);
  for (char &c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Operations on a card's chip end in the chip's name, which starts with a
// digit (24c64, 93c46a, 45d041, 4442, 102, 1604b); the reader's own memory
// and password (swr_eeprom, swr_dvsc) do not.
bool on_a_chip(std::string_view name) {
  const size_t us = name.find('_');
  return us != std::string_view::npos && us + 1 < name.size() &&
         std::isdigit(static_cast<unsigned char>(name[us + 1]));
}

// What changes a card: writes, erases, protection, codes, fuses and
// personalisation; presenting a code too, since what the card allows next
// (and its error counter) depends on it.
constexpr std::string_view kChanging[] = {"swr_",  "swrsc_", "pwr_",     "wrwpb_", "ser_",  "eral_",
                                          "wral_", "eswc_",  "wsc_",     "wesc_",  "csc_",  "cesc_",
                                          "fakefus_", "psnl_", "clrpr_", "clrrd_", "write_"};

}  // namespace

bool changes_card(std::string_view name) {
  const std::string n = lower(name);
  if (n == "cpu_reset" || n == "cpu_protocol" || n == "cpu_transmit" || n == "sam_transmit" || n == "sam_reset")
    return true;
  if (!on_a_chip(n)) return false;
  return std::any_of(std::begin(kChanging), std::end(kChanging), [&](std::string_view p) { return starts_with(n, p); });
}

std::string recorded_name(std::string_view name) {
  // The AT88SC1604B's code change has always been recorded with a capital
  // B; replay reads names in any case.
  if (lower(name) == "wsc_1604b") return "wsc_1604B";
  return std::string(name);
}

bool recorded_operation(std::string_view name) { return changes_card(name) && replayable(lower(name)); }

bool statement_of(const Call &c, const std::vector<Value> &v, RecordedCall &out) {
  if (!recorded_operation(c.name)) return false;
  out = RecordedCall();
  out.name = recorded_name(c.name);
  if (apdu_statement(c.name)) {
    // The APDU (as long as its length says) and the status word that ended
    // its answer (the last two bytes of the reply, as long as it was).
    const size_t n = std::min(v[1].bytes.size(), static_cast<size_t>(std::max(v[2].num, 0LL)));
    out.data.assign(v[1].bytes.begin(), v[1].bytes.begin() + static_cast<long>(n));
    const long long got = v[5].returned();
    const std::vector<uint8_t> &reply = v[3].bytes;
    if (got < 2 || static_cast<size_t>(got) > reply.size()) return false;
    out.sw = base::to_hex(reply.data() + got - 2, 2);
    return true;
  }
  Statement st;
  st.name = lower(c.name);
  long long count = -1;
  for (size_t i = 0; c.kinds[i] && i < v.size(); ++i) {
    if (c.kinds[i] == 'n') {
      if (st.arg_count < st.args.size()) st.args[st.arg_count++] = v[i].num;
      out.args.push_back(static_cast<long>(v[i].num));
      count = v[i].num;
    } else if (c.kinds[i] == 'x') {
      // The bytes the call took: as many units as the number before them
      // says (16-bit words on the AT93C46A).
      CountLimit lim;
      const size_t unit = count_limit(st, lim) ? lim.unit : 1;
      size_t n = v[i].bytes.size();
      if (count >= 0) n = std::min(n, static_cast<size_t>(count) * unit);
      out.data.assign(v[i].bytes.begin(), v[i].bytes.begin() + static_cast<long>(n));
    }
  }
  return true;
}

Recorder::Note Recorder::not_recorded(std::string_view name) {
  if (!changes_card(name)) return {Outcome::kNotRecorded, ""};
  std::lock_guard<std::mutex> l(mu_);
  ++missed_;
  return {Outcome::kCannotReplay, std::string(name) + " was not recorded: an issue file cannot run it"};
}

Recorder::Note Recorder::record(const RecordedCall &call) {
  if (!recorded_operation(call.name)) return not_recorded(call.name);
  const std::string name = recorded_name(call.name);
  std::vector<std::string> options;
  if (!call.sw.empty()) options.push_back("sw=" + call.sw);
  std::lock_guard<std::mutex> l(mu_);
  if (text_.append(name, call.args, call.data.data(), call.data.size(), options)) {
    ++statements_;
    return {Outcome::kRecorded, ""};
  }
  ++missed_;
  const size_t need = compose_statement(name, call.args, call.data.data(), call.data.size(), options).size();
  return {Outcome::kFull, name + " was not recorded: its statement of " + std::to_string(need) +
                              " bytes does not fit the recording (" + std::to_string(text_.text().size()) + " of " +
                              std::to_string(text_.capacity()) + " bytes used)"};
}

Recorder::Note Recorder::record(const Call &c, const std::vector<Value> &v) {
  RecordedCall call;
  if (statement_of(c, v, call)) return record(call);
  return not_recorded(c.name);
}

std::string Recorder::text() const {
  std::lock_guard<std::mutex> l(mu_);
  return text_.text();
}

size_t Recorder::statements() const {
  std::lock_guard<std::mutex> l(mu_);
  return statements_;
}

size_t Recorder::missed() const {
  std::lock_guard<std::mutex> l(mu_);
  return missed_;
}

void Recorder::clear() {
  std::lock_guard<std::mutex> l(mu_);
  text_.clear();
  statements_ = missed_ = 0;
}

}  // namespace ktic::calls
