#include "calls/apdu_read_back.h"

#include <algorithm>
#include <map>

#include "calls/apdu.h"
#include "ktic.h"

namespace ktic::calls {

namespace {

constexpr uint8_t kUpdateBinary = 0xD6, kWriteBinary = 0xD0, kUpdateRecord = 0xDC, kWriteRecord = 0xD2,
                  kAppendRecord = 0xE2, kReadBinary = 0xB0, kReadRecord = 0xB2;
constexpr uint8_t kRecordByNumber = 0x04;  // P2's low bits: the record P1

// What became of one area's read.
enum class Read { kHolds, kDiffers, kUnreadable };

struct Area {
  const WrittenArea *w = nullptr;
  std::string file;           // the selects and the file's designation: areas of one file may overlap
  bool record = false;
  unsigned at = 0;            // binary: the offset; record: its number
  uint8_t short_id = 0;       // the short file identifier (0: the current file)
  std::vector<uint8_t> expected;
};

std::string key_of(const std::vector<std::vector<uint8_t>> &selects, uint8_t short_id) {
  std::string k;
  for (const auto &s : selects) {
    k.append(s.begin(), s.end());
    k += '|';
  }
  return k + std::to_string(short_id);
}

bool proves_nothing(const std::vector<uint8_t> &b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0x00; }) ||
         std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0xFF; });
}

std::vector<Area> areas_of(const std::vector<WrittenArea> &plan) {
  std::vector<Area> areas;
  std::map<std::string, unsigned> appended;  // records appended so far, by file
  for (const WrittenArea &w : plan) {
    if (w.name != kApduWriteName || w.arg_count != 4 || w.data.empty()) continue;
    const uint8_t ins = uint8_t(w.args[1]), p1 = uint8_t(w.args[2]), p2 = uint8_t(w.args[3]);
    Area a;
    a.w = &w;
    a.expected = w.data;
    if (ins == kUpdateBinary || ins == kWriteBinary) {
      // P1 bit 8: a short identifier in P1, the offset in P2; else a 15-bit offset.
      if (p1 & 0x80) {
        a.short_id = p1 & 0x1F;
        a.at = p2;
      } else {
        a.at = (unsigned(p1) << 8 | p2) & 0x7FFF;
      }
    } else if (ins == kUpdateRecord || ins == kWriteRecord || ins == kAppendRecord) {
      a.record = true;
      a.short_id = p2 >> 3;
      if (ins == kAppendRecord) {
        if ((p2 & 0x07) != 0) continue;
        a.at = ++appended[key_of(w.selects, a.short_id)];
      } else {
        if ((p2 & 0x07) != kRecordByNumber || p1 == 0) continue;  // the current, next or previous record
        a.at = p1;
      }
    } else {
      continue;
    }
    a.file = key_of(w.selects, a.short_id) + (a.record ? "/r" : "/b");
    areas.push_back(std::move(a));
  }
  // The later of two writes over the same bytes is what the card holds.
  for (size_t i = 0; i < areas.size(); ++i)
    for (size_t j = i + 1; j < areas.size(); ++j) {
      Area &a = areas[i];
      const Area &later = areas[j];
      if (a.file != later.file) continue;
      if (a.record) {
        if (a.at == later.at) a.expected = later.expected;
        continue;
      }
      const unsigned from = std::max(a.at, later.at);
      const unsigned to = std::min<unsigned>(a.at + unsigned(a.expected.size()), later.at + unsigned(later.expected.size()));
      for (unsigned k = from; k < to; ++k) a.expected[k - a.at] = later.expected[k - later.at];
    }
  return areas;
}

// Reads one area after its selects; rc is the library's code when it failed.
Read read_area(int icdev, const Area &a, long long &rc) {
  std::vector<uint8_t> answer;
  unsigned sw = 0;
  for (const std::vector<uint8_t> &select : a.w->selects) {
    rc = transmit_apdu(icdev, false, select, answer, sw);
    if (rc != 0) return Read::kUnreadable;
    if (sw != 0x9000) return Read::kUnreadable;
  }
  const uint8_t cla = uint8_t(a.w->args[0]);
  const uint8_t le = uint8_t(a.expected.size() & 0xFF);  // 256 bytes: Le 00
  std::vector<uint8_t> read;
  if (a.record) read = {cla, kReadRecord, uint8_t(a.at), uint8_t(a.short_id << 3 | kRecordByNumber), le};
  else read = {cla, kReadBinary, uint8_t(a.w->args[2]), uint8_t(a.w->args[3]), le};
  rc = transmit_apdu(icdev, false, read, answer, sw);
  if (rc != 0) return Read::kUnreadable;
  if (sw == 0x9000)
    return answer.size() >= a.expected.size() && std::equal(a.expected.begin(), a.expected.end(), answer.begin())
               ? Read::kHolds
               : Read::kDiffers;
  // No such record, or bytes past the end: what was written is not there.
  if (sw == 0x6A83 || sw == 0x6B00 || sw == 0x6282) return Read::kDiffers;
  return Read::kUnreadable;
}

}  // namespace

bool readable_write(uint8_t ins) {
  return ins == kUpdateBinary || ins == kWriteBinary || ins == kUpdateRecord || ins == kWriteRecord ||
         ins == kAppendRecord;
}

WrittenArea apdu_written_area(size_t index, const std::vector<uint8_t> &apdu,
                              const std::vector<std::vector<uint8_t>> &selects) {
  WrittenArea w;
  w.index = index;
  w.name = kApduWriteName;
  for (size_t i = 0; i < 4 && i < apdu.size(); ++i) w.args[i] = apdu[i];
  w.arg_count = 4;
  w.data = apdu_data(apdu);
  w.selects = selects;
  return w;
}

ReadBack apdu_read_back(int icdev, const std::vector<WrittenArea> &plan, long long &code, std::string &why,
                        size_t *compared) {
  const std::vector<Area> areas = areas_of(plan);
  if (areas.empty()) return ReadBack::kNothingReadable;
  // A reset: the card's own state (its current file, what it allows) as
  // after the template's own reset.
  std::vector<uint8_t> atr(KT_ATR_MAX);
  if (const int rc = cpu_reset(icdev, atr.data()); rc != 0) {
    code = rc;
    why = "resetting the card to read it back";
    return ReadBack::kFailed;
  }
  size_t differ = 0, proven = 0, readable = 0;
  for (const Area &a : areas) {
    long long rc = 0;
    const Read got = read_area(icdev, a, rc);
    if (rc != 0) {
      code = rc;
      why = "reading back statement " + std::to_string(a.w->index);
      return ReadBack::kFailed;
    }
    if (got == Read::kUnreadable) continue;
    ++readable;
    if (compared) ++*compared;
    if (got == Read::kDiffers) ++differ;
    else if (!proves_nothing(a.expected)) ++proven;
  }
  if (readable == 0) return ReadBack::kNothingReadable;
  if (differ == 0) return ReadBack::kAll;
  if (proven == 0) return ReadBack::kNone;
  return ReadBack::kPart;
}

}  // namespace ktic::calls
