/*
 * Checks and runs the APDU statements of call text. apdu_rules reads the sw= and answer= options.
 * apdu_shape, apdu_data and apdu_le check a short APDU and take it apart. transmit_apdu sends the
 * APDU to the card or the SAM and splits off the status word, which refusal then tests against the
 * accepted patterns. with_answers wraps a field hook so that references to earlier answers, parsed
 * by answer_ref, become bytes; it captures the hook, the Answers map and the flag by reference, so
 * all three must outlive the hook it returns.
 */
#include "calls/apdu.h"

#include <cctype>

#include "base/hex.h"
#include "ktic.h"

namespace ktic::calls {

namespace {

constexpr size_t kDefaultAnswerBytes = 8;

// Digits are allowed only after the first character, so "a2" is a name and "2a" is not.
bool name_char(char c, bool first) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalpha(u) || c == '_' || (!first && std::isdigit(u));
}

std::string hex_of(const std::vector<uint8_t> &b) { return "0x" + base::to_hex(b); }

// "=NAME", "=NAME[offset]", "=NAME[offset][count]" from at (which holds the
// '='): the answer's bytes; false and why. end is set past the reference.
bool answer_ref(std::string_view s, size_t at, const Answers &answers, bool &used_unknown,
                std::vector<uint8_t> &out, size_t &end, std::string &why) {
  size_t i = at + 1;
  const size_t from = i;
  while (i < s.size() && name_char(s[i], i == from)) ++i;
  const std::string name(s.substr(from, i - from));
  if (name.empty()) {
    why = "\"=\" must be followed by the name of an answer";
    return false;
  }
  unsigned long long bounds[2] = {0, 0};
  int given = 0;
  // At most two brackets are read, and any further '[' is left at end for the caller to reject.
  // Each number takes at most six digits: a seventh leaves k on a digit instead of ']', which
  // fails, so offsets and counts stay below 1000000.
  while (given < 2 && i < s.size() && s[i] == '[') {
    size_t k = i + 1;
    unsigned long long v = 0;
    size_t digits = 0;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])) && digits < 6) v = v * 10 + unsigned(s[k++] - '0'), ++digits;
    if (!digits || k >= s.size() || s[k] != ']') {
      why = "bad [number] after the answer " + name;
      return false;
    }
    bounds[given++] = v;
    i = k + 1;
  }
  const auto it = answers.find(name);
  if (it == answers.end()) {
    why = "the answer \"" + name + "\" is used before a statement names it (answer=" + name + ")";
    return false;
  }
  const std::vector<uint8_t> &data = it->second.data;
  if (!it->second.known) used_unknown = true;
  const unsigned long long offset = bounds[0];
  // Without a count, the reference takes the rest of the data: "=ch[2]" on 8 bytes gives offset 2
  // and count 6.
  const unsigned long long count = given == 2 ? bounds[1] : (offset <= data.size() ? data.size() - offset : 0);
  // Bounds are enforced only for known answers; an announced one is padded below with zeros to
  // whatever is asked.
  if (it->second.known && (offset > data.size() || count > data.size() - offset)) {
    why = "the answer \"" + name + "\" holds " + std::to_string(data.size()) + " bytes, fewer than [" +
          std::to_string(offset) + "][" + std::to_string(count) + "] asks for";
    return false;
  }
  out.clear();
  // An answer not known yet stands in with zeros of the size asked for.
  for (unsigned long long k = 0; k < count; ++k) out.push_back(offset + k < data.size() ? data[offset + k] : 0);
  end = i;
  return true;
}

}  // namespace

bool apdu_statement(std::string_view name) { return name == "cpu_transmit" || name == "sam_transmit"; }

bool sam_statement(std::string_view name) { return name == "sam_transmit" || name == "sam_reset"; }

bool answer_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (!name_char(name[i], i == 0)) return false;
  return true;
}

bool apdu_rules(const Statement &st, ApduRules &rules, std::string &why) {
  rules = ApduRules();
  bool sw_given = false;
  for (const auto &[key, value] : st.options) {
    // A second sw= or answer= falls through to the else branch and fails, just as an unknown key
    // does.
    if (key == "sw" && !sw_given) {
      if (!parse_sw_list(value, rules.accept, why)) return false;
      sw_given = true;
    } else if (key == "answer" && rules.answer.empty()) {
      if (!answer_name(value)) {
        why = "answer= takes a name (letters, digits and _, not starting with a digit), not \"" + value + "\"";
        return false;
      }
      rules.answer = value;
    } else {
      why = st.name + " takes sw= and answer= once each, not " + key + "=";
      return false;
    }
  }
  return true;
}

bool apdu_shape(const std::vector<uint8_t> &a, std::string &why) {
  if (a.size() < 4 || a.size() > KT_APDU_MAX) {
    why = "an APDU is 4 to " + std::to_string(KT_APDU_MAX) + " bytes, not " + std::to_string(a.size());
    return false;
  }
  // Four bytes are a bare header, and five are a header and Le.
  if (a.size() <= 5) return true;  // a header, with an Le or without
  const size_t lc = a[4];
  // For example, 00 82 00 01 08 followed by 8 bytes is 13 bytes (5+8), or 14 with an Le. An Lc of
  // 0 followed by more bytes is refused.
  if (lc != 0 && (a.size() == 5 + lc || a.size() == 6 + lc)) return true;
  why = "the APDU's Lc (" + std::to_string(lc) + ") does not match its " + std::to_string(a.size() - 5) +
        " bytes after it";
  return false;
}

std::vector<uint8_t> apdu_data(const std::vector<uint8_t> &a) {
  if (a.size() <= 5) return {};
  const size_t lc = a[4];
  // Stops an Lc that claims more bytes than follow from reading past the end; copying only to 5+Lc
  // leaves out a trailing Le.
  if (a.size() < 5 + lc) return {};
  return std::vector<uint8_t>(a.begin() + 5, a.begin() + 5 + long(lc));
}

long apdu_le(const std::vector<uint8_t> &a) {
  // With 5 bytes, byte 4 is the Le: 00 84 00 00 08 gives 8, and Le 00 gives 256.
  if (a.size() == 5) return a[4] ? a[4] : 256;
  // With 6+Lc bytes, the last byte is the Le. A bare 4-byte header or a case without Le gives -1.
  if (a.size() > 5 && a.size() == 6 + size_t(a[4])) return a.back() ? a.back() : 256;
  return -1;
}

FieldHook with_answers(const FieldHook &hook, const Answers &answers, bool &used_unknown) {
  return [&hook, &answers, &used_unknown](std::string_view spec, std::vector<uint8_t> &out, std::string &why) {
    if (!spec.empty() && spec[0] == '=') {
      size_t end = 0;
      if (!answer_ref(spec, 0, answers, used_unknown, out, end, why)) return false;
      if (end != spec.size()) {
        why = "unexpected \"" + std::string(spec.substr(end)) + "\" after the answer";
        return false;
      }
      return true;
    }
    // Inside another field, each word "=NAME..." becomes the bytes' hex.
    std::string text;
    for (size_t i = 0; i < spec.size();) {
      // A reference starts only at the start of the field or after a space, '(' or ','; in "a=b"
      // the '=' stays as text.
      const bool word_start = i == 0 || spec[i - 1] == ' ' || spec[i - 1] == '(' || spec[i - 1] == ',';
      if (spec[i] == '=' && word_start) {
        std::vector<uint8_t> bytes;
        size_t end = 0;
        if (!answer_ref(spec, i, answers, used_unknown, bytes, end, why)) return false;
        text += hex_of(bytes);
        i = end;
      } else {
        text += spec[i++];
      }
    }
    // The missing hook is reported only after substitution, so a bad reference is the error given
    // first.
    if (!hook) {
      why = "a field where no record gives fields";
      return false;
    }
    return hook(text, out, why);
  };
}

long long transmit_apdu(int icdev, bool sam, const std::vector<uint8_t> &apdu, std::vector<uint8_t> &answer,
                        unsigned &sw) {
  std::vector<uint8_t> reply(KT_TRANSMIT_REPLY_MAX);
  kt_int len = 0;
  const kt_int n = static_cast<kt_int>(apdu.size());
  const int rc = sam ? sam_transmit(icdev, apdu.data(), n, reply.data(), KT_TRANSMIT_REPLY_MAX, &len)
                     : cpu_transmit(icdev, apdu.data(), n, reply.data(), KT_TRANSMIT_REPLY_MAX, &len);
  if (rc != 0) return rc;
  // A reply shorter than the two status bytes, or longer than the buffer, is reported as
  // KT_ERR_T1.
  if (len < 2 || static_cast<size_t>(len) > reply.size()) return KT_ERR_T1;  // no status word: never an answer
  const size_t got = static_cast<size_t>(len);
  // SW1 is the high byte: a reply ending 6A 82 gives sw 0x6A82.
  sw = 256u * reply[got - 2] + reply[got - 1];
  answer.assign(reply.begin(), reply.begin() + long(got - 2));
  return 0;
}

std::string refusal(const ApduRules &rules, unsigned sw) {
  for (const SwPattern &p : rules.accept)
    if (p.matches(sw)) return "";
  return "the card answered " + sw_named(sw) + "; the statement accepts " + sw_list_text(rules.accept);
}

}  // namespace ktic::calls
