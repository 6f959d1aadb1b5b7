/*
 * Reads a field spec "name:encoding:width[:options]" into a FieldSpec and turns a record's value
 * into exactly width bytes for the card. parse_field checks the name, looks the encoding up in
 * kEncodings for its widest width, and reads a date's form or a pad= option. encode_field then
 * switches on the encoding: UTF-8 text, GB18030 through iconv, hex, big-endian binary, packed BCD
 * or a date. Text and hex pass through fit for their width. field_hook joins the two: for each
 * spec a replay meets, it parses the spec and encodes the record's value or the running number.
 */
#include "issuing/fields.h"

#include <iconv.h>

#include <cerrno>
#include <cctype>
#include <memory>

#include "calls/calls.h"
#include "common/printable.h"

namespace ktic::issuing {

namespace {

bool fail(std::string &why, const std::string &what) {
  why = what;
  return false;
}

// A width: decimal, from lo to hi.
bool parse_width(std::string_view s, size_t lo, size_t hi, size_t &w) {
  // Allowing at most five digits keeps w from overflowing before the range check.
  if (s.empty() || s.size() > 5) return false;
  w = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    w = w * 10 + size_t(c - '0');
  }
  return w >= lo && w <= hi;
}

// Empty pieces are kept: "a::b" gives "a", "", "b", and "" gives one empty piece, so parts[0]
// always exists.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t k = s.find(sep, at);
    parts.push_back(s.substr(at, k == std::string_view::npos ? std::string_view::npos : k - at));
    if (k == std::string_view::npos) return parts;
    at = k + 1;
  }
}

struct EncodingName {
  std::string_view name;
  Encoding encoding;
  size_t max_width;  // 0: the width follows from the form (dates)
};
constexpr EncodingName kEncodings[] = {
    {"utf8", Encoding::kUtf8, kMaxFieldWidth}, {"gb18030", Encoding::kGb18030, kMaxFieldWidth},
    {"hex", Encoding::kHex, kMaxFieldWidth},   {"bin", Encoding::kBin, 8},
    {"bcd", Encoding::kBcd, 32},               {"date", Encoding::kDate, 0},
};

// Text in GB18030 through the C library's converter.
bool to_gb18030(std::string_view utf8_text, std::vector<uint8_t> &out, std::string &why) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return fail(why, "this system cannot convert to GB18030");
  std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
  // GB18030 takes at most four bytes for each UTF-8 byte.
  out.assign(utf8_text.size() * 4 + 4, 0);
  char *in = const_cast<char *>(utf8_text.data());
  size_t in_left = utf8_text.size();
  char *o = reinterpret_cast<char *>(out.data());
  size_t out_left = out.size();
  // On failure in_left holds the unconverted input, so at is the offset of the character that
  // stopped iconv. The loop then widens n over its continuation bytes (10xxxxxx) so the message
  // quotes the whole character.
  if (iconv(cd, &in, &in_left, &o, &out_left) == size_t(-1)) {
    const size_t at = utf8_text.size() - in_left;
    size_t n = 1;
    while (at + n < utf8_text.size() && (static_cast<unsigned char>(utf8_text[at + n]) & 0xC0) == 0x80) ++n;
    return fail(why, "\"" + std::string(utf8_text.substr(at, n)) + "\" has no GB18030 form");
  }
  // Drops the tail the conversion never wrote, out_left bytes long.
  out.resize(out.size() - out_left);
  return true;
}

bool all_digits(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Digits as packed BCD in width bytes, right-aligned.
bool bcd(std::string_view digits, size_t width, std::vector<uint8_t> &out, std::string &why) {
  if (!all_digits(digits)) return fail(why, "\"" + printable(std::string(digits)) + "\" is not decimal digits");
  if (digits.size() > 2 * width)
    return fail(why, std::to_string(digits.size()) + " digits do not fit " + std::to_string(width) + " BCD bytes");
  out.assign(width, 0);
  // Leading zero nibbles right-align the digits. For example, "123" in 2 bytes starts at nibble 1
  // and gives 01 23. Even nibbles fill the high half of their byte.
  size_t nibble = 2 * width - digits.size();
  for (char c : digits) {
    out[nibble / 2] |= static_cast<uint8_t>((c - '0') << (nibble % 2 ? 0 : 4));
    ++nibble;
  }
  return true;
}

bool leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool encode_date(const FieldSpec &f, std::string_view v, std::vector<uint8_t> &out, std::string &why) {
  const std::string shown = "\"" + printable(std::string(v)) + "\"";
  if (v.size() != 10 || v[4] != '-' || v[7] != '-' || !all_digits(v.substr(0, 4)) || !all_digits(v.substr(5, 2)) ||
      !all_digits(v.substr(8, 2)))
    return fail(why, shown + " is not a date written yyyy-mm-dd");
  const unsigned y = unsigned(std::stoi(std::string(v.substr(0, 4))));
  const unsigned m = unsigned(std::stoi(std::string(v.substr(5, 2))));
  const unsigned d = unsigned(std::stoi(std::string(v.substr(8, 2))));
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The day limit comes from kDays plus one for February of a leap year: 2024-02-29 passes,
  // 2023-02-29 fails. Year 0 is refused.
  if (y == 0 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap(y) ? 1 : 0))
    return fail(why, shown + " is no day of the calendar");
  // yymmdd keeps the last two year digits: 2029-12-31 gives "291231". BCD packs that into 29 12
  // 31, while ascii keeps the 6 characters.
  std::string digits = std::string(v.substr(f.four_digit_year ? 0 : 2, f.four_digit_year ? 4 : 2));
  digits += std::string(v.substr(5, 2)) + std::string(v.substr(8, 2));
  if (f.ascii) {
    out.assign(digits.begin(), digits.end());
    return true;
  }
  // digits always has 6 or 8 characters, so the width is exactly half and bcd adds no leading
  // zeros.
  return bcd(digits, digits.size() / 2, out, why);
}

// Text or hex bytes in the field's width: padded when allowed, never cut.
bool fit(const FieldSpec &f, std::vector<uint8_t> &bytes, std::string &why) {
  if (bytes.size() > f.width)
    return fail(why, "the value takes " + std::to_string(bytes.size()) + " bytes, the field holds " +
                         std::to_string(f.width));
  if (bytes.size() < f.width) {
    if (f.pad < 0)
      return fail(why, "the value takes " + std::to_string(bytes.size()) + " bytes, the field " +
                           std::to_string(f.width) + " (pad= fills the rest)");
    // f.pad is 0 to 255 here, because a negative pad was refused just above.
    bytes.resize(f.width, static_cast<uint8_t>(f.pad));
  }
  return true;
}

}  // namespace

bool parse_field(std::string_view spec, FieldSpec &f, std::string &why) {
  // Resetting f first means no option from an earlier call survives into this spec.
  f = FieldSpec();
  const std::vector<std::string_view> parts = split(spec, ':');
  f.name = std::string(parts[0]);
  if (f.name != kSerialField && !column_name(f.name))
    return fail(why, "\"" + printable(f.name) + "\" is not a field name");
  if (parts.size() < 2) return fail(why, "a field needs an encoding: name:encoding:width");
  const EncodingName *e = nullptr;
  for (const EncodingName &k : kEncodings)
    if (parts[1] == k.name) e = &k;
  if (!e) return fail(why, "unknown encoding \"" + printable(std::string(parts[1])) + "\" (utf8, gb18030, hex, bin, bcd, date)");
  f.encoding = e->encoding;
  size_t next = 2;
  // A date's width follows from its form: yymmdd in BCD is 3 bytes, and yyyymmdd in ascii is 8.
  if (f.encoding == Encoding::kDate) {
    if (parts.size() < 4) return fail(why, "a date needs its form and its bytes: date:yymmdd:bcd");
    if (parts[2] != "yymmdd" && parts[2] != "yyyymmdd") return fail(why, "a date's form is yymmdd or yyyymmdd");
    if (parts[3] != "bcd" && parts[3] != "ascii") return fail(why, "a date is written as bcd or ascii");
    f.four_digit_year = parts[2] == "yyyymmdd";
    f.ascii = parts[3] == "ascii";
    f.width = (f.four_digit_year ? 8 : 6) / (f.ascii ? 1 : 2);
    next = 4;
  } else {
    if (parts.size() < 3 || !parse_width(parts[2], 1, e->max_width, f.width))
      return fail(why, "a " + std::string(e->name) + " field needs a width from 1 to " + std::to_string(e->max_width));
    next = 3;
  }
  // Only pad= is taken after the width, only for text and hex, and only once: a second pad= finds
  // f.pad set and is refused.
  for (size_t i = next; i < parts.size(); ++i) {
    const std::string_view opt = parts[i];
    const bool paddable = f.encoding == Encoding::kUtf8 || f.encoding == Encoding::kGb18030 || f.encoding == Encoding::kHex;
    if (opt.substr(0, 4) == "pad=" && paddable && f.pad < 0) {
      long long p = 0;
      if (!calls::parse_number(std::string(opt.substr(4)), 0, 255, p)) return fail(why, "pad= takes a byte, 0 to 0xFF");
      f.pad = int(p);
    } else {
      return fail(why, "\"" + printable(std::string(opt)) + "\" is not an option of a " + std::string(e->name) + " field");
    }
  }
  return true;
}

bool encode_field(const FieldSpec &f, std::string_view value, std::vector<uint8_t> &out, std::string &why) {
  out.clear();
  switch (f.encoding) {
    case Encoding::kUtf8:
      if (!utf8(value)) return fail(why, "the value is not UTF-8 text");
      out.assign(value.begin(), value.end());
      return fit(f, out, why);
    // The UTF-8 check comes before conversion. fit then measures the GB18030 bytes, not the UTF-8
    // length.
    case Encoding::kGb18030:
      if (!utf8(value)) return fail(why, "the value is not UTF-8 text");
      return to_gb18030(value, out, why) && fit(f, out, why);
    case Encoding::kHex:
      // An empty value is refused here, so a hex field never gets a zero-length value to pad.
      if (value.empty() || !calls::parse_hex(std::string(value), out))
        return fail(why, "\"" + printable(std::string(value)) + "\" is not hex bytes");
      return fit(f, out, why);
    case Encoding::kBin: {
      if (!all_digits(value)) return fail(why, "\"" + printable(std::string(value)) + "\" is not an unsigned decimal number");
      // Leading zeros are no reason to refuse a number that fits.
      const size_t first = std::min(value.find_first_not_of('0'), value.size());
      const std::string_view digits = value.substr(first);
      unsigned long long v = 0;
      // most is the largest value width bytes can hold, for example 0xFFFF for width 2. Width 8
      // uses ~0 because a 64-bit shift is undefined.
      const unsigned long long most = f.width >= 8 ? ~0ull : (1ull << (8 * f.width)) - 1;
      for (char c : digits) {
        const unsigned d = unsigned(c - '0');
        // v*10+d stays within most exactly when v <= (most-d)/10. With width 2, "65535" passes
        // (6553 <= 6553), while "65536" fails (6553 > 6552).
        if (v > (most - d) / 10) return fail(why, std::string(value) + " does not fit " + std::to_string(f.width) + " bytes");
        v = v * 10 + d;
      }
      out.assign(f.width, 0);
      // The lowest byte goes last, so 258 in 2 bytes gives 01 02.
      for (size_t i = f.width; i-- > 0; v >>= 8) out[i] = static_cast<uint8_t>(v);
      return true;
    }
    case Encoding::kBcd:
      return bcd(value, f.width, out, why);
    case Encoding::kDate:
      return encode_date(f, value, out, why);
  }
  return fail(why, "unknown encoding");
}

calls::FieldHook field_hook(const Record &r, long long serial) {
  // The spec is parsed on each call, so a malformed spec fails only when the replay reaches it.
  return [r, serial](std::string_view spec, std::vector<uint8_t> &out, std::string &why) {
    FieldSpec f;
    if (!parse_field(spec, f, why)) return false;
    std::string serial_text;
    const std::string *value = nullptr;
    if (f.name == kSerialField) {
      // A negative serial marks a card without a running number; only its @serial fields fail.
      if (serial < 0) return fail(why, "no running number for this card");
      serial_text = std::to_string(serial);
      // value points at serial_text, which lives until encode_field returns.
      value = &serial_text;
    } else {
      value = r.get(f.name);
      if (!value) return fail(why, "the record has no field \"" + printable(f.name) + "\"");
    }
    return encode_field(f, *value, out, why);
  };
}

}  // namespace ktic::issuing
