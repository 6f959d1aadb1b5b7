#include "attributes.h"

#include <cctype>
#include <cstring>

extern "C" {
#include <PCSC/wintypes.h>
#include <PCSC/reader.h>
}

#include "base/hex.h"
#include "ktic.h"

namespace ktic::pcsc {

namespace {

constexpr char kVendor[] = "ktic";
constexpr size_t kSerialLength = 16;
// Card-status bits of ktic_status.
constexpr int kCardInSlot = 0x01;
constexpr int kSamInSocket = 0x02;
// SCARD_ATTR_ICC_PRESENCE: no card, a card (the slot does not swallow it).
constexpr uint8_t kNoCard = 0;
constexpr uint8_t kCardPresent = 1;

using Bytes = std::vector<uint8_t>;

void text(Bytes &out, const std::string &s) {
  out.assign(s.begin(), s.end());
  out.push_back(0);
}

void dword(Bytes &out, uint32_t v) {
  out.resize(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);  // a DWORD in the host's order
}

// The reader's printable bytes up to the first NUL, blanks at the end cut.
std::string printable(const unsigned char *b, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && b[i]; ++i) s += std::isprint(b[i]) ? char(b[i]) : '?';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A serial number of printable characters as it is, any other in hex.
std::string serial_text(const unsigned char *b, size_t n) {
  size_t len = 0;
  while (len < n && b[len]) ++len;
  bool plain = len > 0;
  for (size_t i = 0; i < len; ++i) plain = plain && std::isprint(b[i]);
  for (size_t i = len; i < n; ++i) plain = plain && b[i] == 0;
  if (plain) return printable(b, n);
  return ktic::base::to_hex(b, n);
}

bool reader_version(ktic_reader *reader, std::string &out) {
  char v[32] = {};
  if (ktic_version(reader, v, sizeof v) != 0) return false;
  out = printable(reinterpret_cast<const unsigned char *>(v), sizeof v);
  return true;
}

}  // namespace

const char *slot_name(bool sam) { return sam ? "SAM socket" : "card slot"; }

uint32_t version_number(const std::string &version) {
  for (size_t i = 0; i + 3 < version.size(); ++i) {
    if (version[i] != 'V' || !std::isdigit(static_cast<unsigned char>(version[i + 1]))) continue;
    size_t k = i + 1;
    unsigned major = 0, minor = 0;
    while (k < version.size() && std::isdigit(static_cast<unsigned char>(version[k])) && major < 256)
      major = major * 10 + unsigned(version[k++] - '0');
    if (k >= version.size() || version[k] != '.' || major > 255) continue;
    ++k;
    if (k >= version.size() || !std::isdigit(static_cast<unsigned char>(version[k]))) continue;
    while (k < version.size() && std::isdigit(static_cast<unsigned char>(version[k])) && minor < 256)
      minor = minor * 10 + unsigned(version[k++] - '0');
    if (minor > 255) continue;
    return major << 24 | minor << 16;
  }
  return 0;
}

AttributeResult attribute(const SlotView &slot, unsigned long tag, Bytes &out) {
  out.clear();
  switch (tag) {
    case SCARD_ATTR_VENDOR_NAME:
      text(out, kVendor);
      return AttributeResult::Answer;
    case SCARD_ATTR_VENDOR_IFD_TYPE: {
      std::string v;
      if (!reader_version(slot.reader, v)) return AttributeResult::ReaderFailed;
      text(out, v + ", " + slot_name(slot.sam));
      return AttributeResult::Answer;
    }
    case SCARD_ATTR_VENDOR_IFD_VERSION: {
      std::string v;
      if (!reader_version(slot.reader, v)) return AttributeResult::ReaderFailed;
      dword(out, version_number(v));
      return AttributeResult::Answer;
    }
    case SCARD_ATTR_VENDOR_IFD_SERIAL_NO: {
      unsigned char snr[kSerialLength] = {};
      if (ktic_serial_number(slot.reader, snr, kSerialLength) != 0) return AttributeResult::ReaderFailed;
      text(out, serial_text(snr, sizeof snr));
      return AttributeResult::Answer;
    }
    case SCARD_ATTR_ATR_STRING:
      out = slot.atr;
      return AttributeResult::Answer;
    case SCARD_ATTR_ICC_PRESENCE: {
      int state = 0;
      if (ktic_presence(slot.reader, &state) != 0) return AttributeResult::ReaderFailed;
      out = {(state & (slot.sam ? kSamInSocket : kCardInSlot)) ? kCardPresent : kNoCard};
      return AttributeResult::Answer;
    }
    case SCARD_ATTR_ICC_INTERFACE_STATUS:
      out = {static_cast<uint8_t>(slot.powered ? 1 : 0)};
      return AttributeResult::Answer;
    default:
      return AttributeResult::UnknownTag;
  }
}

}  // namespace ktic::pcsc
