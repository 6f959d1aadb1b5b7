/*
 * Simulates a smart card with an ISO 7816-4 style file system: each command APDU is parsed and
 * dispatched to a FileSystem that holds a tree of DFs built from a Profile, with binary and record
 * EFs, PINs with retry counters and a triple-DES key per DF. The FileSystem also keeps session
 * state: the current DF and EF, a one-shot challenge, a response held back for GET RESPONSE, and
 * the DF where external authentication last succeeded. Any command that alters lasting state sets
 * a changed flag. FsCard reads and clears that flag after each request so the reader can store the
 * card through save() and load(), and it drops session state on CPU reset or power-off.
 * make_fs_sam puts such a card behind a SAM socket, and FsCardMaker hands out cards with
 * consecutive serial numbers.
 */
#include "cards/fs_card.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "base/hex.h"
#include "cards/des_model.h"
#include "link/protocol.h"

namespace ktic::sim {

namespace {

using des_model::Block;
using des_model::Key16;

// Status words go out as the last two bytes of every answer, high byte first, through sw() and
// with_sw().
enum : uint16_t {
  kOk = 0x9000,
  kEndOfFile = 0x6282,
  kAuthFailed = 0x6300,
  kWrongLength = 0x6700,
  kNoSecureMessaging = 0x6882,
  kWrongFileType = 0x6981,
  kSecurity = 0x6982,
  kBlocked = 0x6983,
  kConditions = 0x6985,
  kNoCurrentEf = 0x6986,
  kNotFound = 0x6A82,
  kNoRecord = 0x6A83,
  kFull = 0x6A84,
  kBadP1P2 = 0x6A86,
  kNoReference = 0x6A88,
  kPastEnd = 0x6B00,
  kUnknownIns = 0x6D00,
  kUnknownCla = 0x6E00,
};

// SELECT by this FID returns to the root from any DF, and its four hex digits start every path in
// the tree.
constexpr uint16_t kMfFid = 0x3F00;
// Eight BCD bytes hold 16 decimal digits, which is why FsCardMaker wraps after 9999999999999999.
constexpr size_t kSerialBytes = 8;

Bytes sw(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

Bytes with_sw(Bytes data, uint16_t v) {
  data.push_back(uint8_t(v >> 8));
  data.push_back(uint8_t(v));
  return data;
}

// An APDU taken apart (short cases 1 to 4).
struct Command {
  // The four header bytes, copied as they are; the handlers check them.
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  Bytes data;
  bool has_le = false;
  // Only meaningful when has_le is set, so a command with no Le is distinct from one with Le 00,
  // which is 256.
  size_t le = 0;  // Le 00 is 256
  // Stays false when the length fits none of the short cases; apdu then answers 67 00.
  bool ok = false;
};

// Case 1 is just the header, case 2 adds an Le byte, and cases 3 and 4 put Lc in byte 4, followed
// by exactly Lc data bytes and at most one Le byte. Example: 00 B0 00 00 10 is case 2 with le 16;
// 00 D6 00 00 02 AA BB is case 3 with two data bytes.
Command parse(const Bytes &c) {
  Command a;
  if (c.size() < 4) return a;
  a.cla = c[0], a.ins = c[1], a.p1 = c[2], a.p2 = c[3];
  // The comma expression sets ok and then returns the command.
  if (c.size() == 4) return a.ok = true, a;
  if (c.size() == 5) {
    a.has_le = true;
    a.le = c[4] ? c[4] : 256;
    return a.ok = true, a;
  }
  const size_t lc = c[4];
  // A zero Lc is refused, so any APDU longer than five bytes whose fifth byte is 00 fails.
  // Example: Lc 3 needs a total of 8 bytes (no Le) or 9 (with Le); any other total fails.
  if (lc == 0 || (c.size() != 5 + lc && c.size() != 6 + lc)) return a;
  a.data.assign(c.begin() + 5, c.begin() + 5 + long(lc));
  if (c.size() == 6 + lc) {
    a.has_le = true;
    a.le = c.back() ? c.back() : 256;
  }
  return a.ok = true, a;
}

// Four uppercase hex digits; these form the paths, and so the blob names in save() and load().
std::string fid_text(uint16_t fid) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", fid);
  return b;
}

std::string hex(const Bytes &b) { return base::to_hex(b); }

// Used only to render the EF access conditions in dump().
const char *access_text(Access a) { return a == Access::kFree ? "free" : a == Access::kAuth ? "auth" : "never"; }

// Lines of 16 bytes: offset (or a label), hex, the bytes as text between bars.
void hex_lines(std::string &out, const Bytes &b, const std::string &first_label) {
  // Prints rows of 16 bytes, padded with blanks. The at == 0 test prints one row even for empty
  // input. With no label, each row shows its offset; with a label (a record number), only the
  // first row shows it. Example: 20 bytes give row 0000 with 16 bytes and row 0010 with 4 bytes
  // and 12 blank slots. The prefix is padded to 8 characters so the hex columns line up.
  for (size_t at = 0; at < b.size() || at == 0; at += 16) {
    char label[24];
    std::snprintf(label, sizeof label, "%04X", unsigned(at & 0xFFFF));
    std::string line = "  " + (first_label.empty() ? std::string(label) : at == 0 ? first_label : std::string(""));
    line.resize(8, ' ');
    std::string text;
    for (size_t k = 0; k < 16; ++k) {
      if (at + k < b.size()) {
        char x[4];
        std::snprintf(x, sizeof x, "%02X ", b[at + k]);
        line += x;
        const uint8_t c = b[at + k];
        text += c >= 0x20 && c < 0x7F ? char(c) : '.';
      } else {
        line += "   ";
      }
    }
    out += line + " |" + text + "|\n";
    // An empty input has already printed its one blank row.
    if (b.empty()) break;
  }
}

// The card's number as 8 bytes of BCD.
Bytes serial_bcd(unsigned long long n) {
  // Fills from the last byte back, two decimal digits per byte, with the lower digit in the low
  // nibble. Example: 1234 gives ... 00 12 34. Digits beyond the sixteenth are dropped.
  Bytes b(kSerialBytes);
  for (size_t i = kSerialBytes; i-- > 0;) {
    const unsigned lo = unsigned(n % 10);
    n /= 10;
    const unsigned hi = unsigned(n % 10);
    n /= 10;
    b[i] = uint8_t(hi << 4 | lo);
  }
  return b;
}

Block block_of(const Bytes &b) {
  Block x{};
  // Takes the first 8 bytes, or fewer with zero padding; the rest of the input is ignored.
  std::copy_n(b.begin(), std::min<size_t>(8, b.size()), x.begin());
  return x;
}

}  // namespace

// ---- the file system -------------------------------------------------------

struct Ef {
  // Points into the profile, which profile_ keeps alive; records[0] is record number 1.
  const EfSpec *spec = nullptr;
  std::string path;
  Bytes data;                 // a binary file's bytes
  std::vector<Bytes> records; // a record file's records, from 1
};

// tries counts the attempts left. verified is cleared by reset() and by a wrong or changed PIN.
struct Pin {
  const PinSpec *spec = nullptr;
  Bytes value;
  unsigned tries = 0;
  bool verified = false;
};

// Owns its children through dfs; parent is non-owning and null only for the MF. key is the working
// key (profile key or its diversification), and key_tries counts the attempts left.
struct Df {
  const DfSpec *spec = nullptr;
  std::string path;
  Df *parent = nullptr;
  std::vector<std::unique_ptr<Df>> dfs;
  std::vector<Ef> efs;
  std::vector<Pin> pins;
  Key16 key{};
  unsigned key_tries = 0;
};

// One card's state: the file tree, built once from the profile and replaced whole by load(), plus
// the session state that reset() clears.
class FileSystem {
 public:
  // serial_ has to be set before build(), which copies it into fill_serial files, and before
  // set_keys(), which diversifies with it. Seeding from random_device gives new challenges on each
  // run.
  FileSystem(std::shared_ptr<const Profile> p, unsigned long long serial) : profile_(std::move(p)) {
    serial_ = serial_bcd(serial);
    mf_ = build(profile_->mf, nullptr, fid_text(kMfFid));
    set_keys(*mf_);
    rng_.seed(std::random_device{}());
    reset();
  }

  const Bytes &atr() const { return profile_->atr; }

  // Clears only session state: selection, authentication, challenge, pending response and the
  // verified flags. File contents and retry counters stay as they are.
  void reset() {
    cur_df_ = mf_.get();
    cur_ef_ = nullptr;
    auth_df_ = nullptr;
    challenge_.clear();
    waiting_.clear();
    each_pin(*mf_, [](Pin &p) { p.verified = false; });
  }

  // Read-and-clear, so FsCard::handle reports each change exactly once.
  bool take_changed() {
    const bool c = changed_;
    changed_ = false;
    return c;
  }

  Bytes apdu(const Bytes &c) {
    // A challenge counts for the command right after it only.
    Bytes challenge;
    // Swapping the challenge out first means every command uses it up, including a malformed one;
    // only EXTERNAL AUTHENTICATE gets to check it.
    challenge.swap(challenge_);
    const Command cmd = parse(c);
    if (!cmd.ok) return sw(kWrongLength);
    // GET RESPONSE is tested before the CLA checks and before waiting_ is cleared, so any other
    // command throws away a pending response.
    if (cmd.ins == 0xC0) return get_response(cmd);
    waiting_.clear();
    // CLA bits 0x0C ask for secure messaging; this test comes before the CLA check, so CLA 0C gets
    // 68 82 instead of 6E 00.
    if (cmd.cla & 0x0C) return sw(kNoSecureMessaging);
    if (cmd.cla != 0x00 && cmd.cla != 0x80) return sw(kUnknownCla);
    switch (cmd.ins) {
      case 0xA4: return select(cmd);
      case 0xB0: return read_binary(cmd);
      case 0xD6: return update_binary(cmd);
      case 0xB2: return read_record(cmd);
      case 0xDC: return update_record(cmd);
      case 0xE2: return append_record(cmd);
      case 0x84: return get_challenge(cmd);
      case 0x82: return external_authenticate(cmd, challenge);
      case 0x88: return internal_authenticate(cmd);
      case 0x20: return verify(cmd);
      case 0x24: return change_reference(cmd);
      default: return sw(kUnknownIns);
    }
  }

  // Blob names: "serial"; "key/<path>" holds one byte of tries left; "ef/<path>" holds the file
  // bytes; "records/<path>" holds a count byte followed by the records back to back;
  // "pin/<path>/<ref>" holds a tries byte followed by the value. Keys are never stored, since
  // load() derives them again from the serial. "dump" is the readable text.
  Blobs save() const {
    Blobs b;
    b["serial"] = serial_;
    each_df(*mf_, [&](const Df &d) {
      if (d.spec->has_key) b["key/" + d.path] = {uint8_t(d.key_tries)};
      for (const Ef &e : d.efs) {
        if (!e.spec->records) {
          b["ef/" + e.path] = e.data;
          continue;
        }
        // The count takes one byte; load() rejects a count above record_count.
        Bytes r = {uint8_t(e.records.size())};
        for (const Bytes &rec : e.records) r.insert(r.end(), rec.begin(), rec.end());
        b["records/" + e.path] = r;
      }
      for (const Pin &p : d.pins) {
        Bytes v = {uint8_t(p.tries)};
        v.insert(v.end(), p.value.begin(), p.value.end());
        b["pin/" + d.path + "/" + hex({p.spec->ref})] = v;
      }
    });
    const std::string text = dump();
    b["dump"] = Bytes(text.begin(), text.end());
    return b;
  }

  // Takes what save() gave; false (nothing changed) when it does not fit
  // this profile.
  bool load(const Blobs &blobs) {
    // Everything is filled into a fresh copy, so a failure anywhere leaves this card as it was.
    // The copy is built with serial 0, then given the saved serial, and its keys are set again so
    // diversified keys match that number.
    const auto serial = blobs.find("serial");
    if (serial == blobs.end() || serial->second.size() != kSerialBytes) return false;
    FileSystem copy(profile_, 0);
    copy.serial_ = serial->second;
    copy.set_keys(*copy.mf_);
    // Starts at 1 because "serial" has already been accepted. Each accepted blob raises it, and a
    // blob this profile does not know leaves it below blobs.size(), which makes load() fail.
    size_t used = 1;
    bool fits = true;
    copy.each_df(*copy.mf_, [&](Df &d) {
      if (d.spec->has_key) fits = fits && take(blobs, "key/" + d.path, used, [&](const Bytes &v) {
        if (v.size() != 1 || v[0] > d.spec->key_tries) return false;
        d.key_tries = v[0];
        return true;
      });
      for (Ef &e : d.efs) {
        if (!e.spec->records) {
          fits = fits && take(blobs, "ef/" + e.path, used, [&](const Bytes &v) {
            if (v.size() != e.spec->size) return false;
            e.data = v;
            return true;
          });
          continue;
        }
        fits = fits && take(blobs, "records/" + e.path, used, [&](const Bytes &v) {
          const size_t len = e.spec->record_length;
          // Example: record_length 4 with 2 records needs exactly 1 + 2 * 4 = 9 bytes.
          if (v.empty() || v[0] > e.spec->record_count || v.size() != 1 + v[0] * len) return false;
          e.records.clear();
          for (size_t k = 0; k < v[0]; ++k) e.records.emplace_back(v.begin() + long(1 + k * len), v.begin() + long(1 + (k + 1) * len));
          return true;
        });
      }
      for (Pin &p : d.pins)
        fits = fits && take(blobs, "pin/" + d.path + "/" + hex({p.spec->ref}), used, [&](const Bytes &v) {
          // One tries byte followed by a value of 1 to 16 bytes, the range CHANGE REFERENCE DATA
          // allows.
          if (v.size() < 2 || v.size() > 17 || v[0] > p.spec->tries) return false;
          p.tries = v[0];
          p.value.assign(v.begin() + 1, v.end());
          return true;
        });
    });
    // The dump is not read back, but it is counted so it does not count as an unknown blob.
    if (blobs.count("dump")) ++used;
    if (!fits || used != blobs.size()) return false;
    // Only now is the copy moved in; reset() then drops pointers into the old tree.
    serial_ = copy.serial_;
    mf_ = std::move(copy.mf_);
    reset();
    return true;
  }

  std::string dump() const {
    // DFs come in pre-order, each followed by its EFs and then its PINs, the same order save()
    // walks.
    std::string out = "card " + number() + " (ktic-sim file-system card)\n";
    each_df(*mf_, [&](const Df &d) {
      out += d.path + "  " + (d.parent ? "DF" : "MF");
      if (!d.spec->name.empty()) out += " " + hex(d.spec->name);
      if (d.spec->has_key) out += ", key: " + std::to_string(d.key_tries) + " tries left";
      out += "\n";
      for (const Ef &e : d.efs) {
        const EfSpec &s = *e.spec;
        out += e.path + "  EF " +
               (s.records ? "records " + std::to_string(s.record_count) + " x " + std::to_string(s.record_length)
                          : "binary " + std::to_string(s.size));
        if (s.sfi) out += ", sfi " + std::to_string(s.sfi);
        out += std::string(", read ") + access_text(s.read) + ", update " + access_text(s.update);
        if (!s.records) {
          out += "\n";
          hex_lines(out, e.data, "");
          continue;
        }
        out += ", " + std::to_string(e.records.size()) + (e.records.size() == 1 ? " record\n" : " records\n");
        for (size_t k = 0; k < e.records.size(); ++k) hex_lines(out, e.records[k], "#" + std::to_string(k + 1));
      }
      for (const Pin &p : d.pins)
        out += d.path + "  PIN " + hex({p.spec->ref}) + ": " + std::to_string(p.tries) + " tries left\n";
    });
    return out;
  }

  std::string number() const {
    std::string s;
    // Each BCD byte prints as two digits, so the number always has 16 characters with leading
    // zeros.
    for (uint8_t b : serial_) s += char('0' + (b >> 4)), s += char('0' + (b & 15));
    return s;
  }

 private:
  template <class Fill>
  static bool take(const Blobs &blobs, const std::string &name, size_t &used, Fill fill) {
    // Called only by load() through the fill callbacks. A name that is present is counted in used,
    // and fill decides whether its bytes are acceptable.
    const auto it = blobs.find(name);
    if (it == blobs.end()) return true;  // a file the stored card did not change: as made
    ++used;
    return fill(it->second);
  }

  // Builds the tree recursively. Paths join FIDs with '/', for example 3F00/xxxx/yyyy. A record EF
  // starts with no records. A binary EF is filled with the profile byte, and with fill_serial its
  // first 8 bytes become the BCD serial, which needs a file of at least 8 bytes. PINs start with
  // the profile's value and full tries.
  std::unique_ptr<Df> build(const DfSpec &spec, Df *parent, const std::string &path) {
    auto d = std::make_unique<Df>();
    d->spec = &spec;
    d->path = path;
    d->parent = parent;
    d->key_tries = spec.key_tries;
    for (const EfSpec &e : spec.efs) {
      Ef ef;
      ef.spec = &e;
      ef.path = path + "/" + fid_text(e.fid);
      if (!e.records) {
        ef.data.assign(e.size, e.fill);
        if (e.fill_serial) std::copy(serial_.begin(), serial_.end(), ef.data.begin());
      }
      d->efs.push_back(std::move(ef));
    }
    for (const PinSpec &p : spec.pins) d->pins.push_back(Pin{&p, p.value, p.tries, false});
    for (const DfSpec &c : spec.dfs) d->dfs.push_back(build(c, d.get(), path + "/" + fid_text(c.fid)));
    return d;
  }

  // Each DF's key: the profile's, or diversified by the card's number.
  void set_keys(Df &d) {
    // The diversified key's left half is the serial block enciphered under the profile key, and
    // its right half is the bitwise inverse of the serial enciphered under the same key.
    // internal_authenticate with P1 01 uses the same scheme, so a SAM can reproduce a card's key.
    if (d.spec->has_key) {
      d.key = d.spec->key;
      if (d.spec->diversify) {
        Block s = block_of(serial_), inverted;
        for (size_t i = 0; i < 8; ++i) inverted[i] = uint8_t(~s[i]);
        const Block left = des_model::tdes_encrypt(d.spec->key, s);
        const Block right = des_model::tdes_encrypt(d.spec->key, inverted);
        std::copy(left.begin(), left.end(), d.key.begin());
        std::copy(right.begin(), right.end(), d.key.begin() + 8);
      }
    }
    for (auto &c : d.dfs) set_keys(*c);
  }

  // Pre-order: a DF before its children, and children in profile order.
  template <class F>
  static void each_df_of(Df &d, F f) {
    f(d);
    for (auto &c : d.dfs) each_df_of(*c, f);
  }
  template <class F>
  void each_df(Df &d, F f) { each_df_of(d, f); }
  template <class F>
  void each_df(const Df &d, F f) const { each_df_of(const_cast<Df &>(d), [&](Df &x) { f(static_cast<const Df &>(x)); }); }
  template <class F>
  void each_pin(Df &d, F f) {
    each_df_of(d, [&](Df &x) {
      for (Pin &p : x.pins) f(p);
    });
  }

  // Whether what a file's DF has been granted meets the condition.
  bool allowed(Access a, const Df *df) const {
    // kAuth is met when the DF of the last successful external authentication is the file's DF or
    // one of its ancestors. Example: authenticating in the MF opens every kAuth file, while
    // authenticating in a child DF opens nothing in the MF.
    if (a == Access::kFree) return true;
    if (a == Access::kNever) return false;
    for (const Df *d = df; d; d = d->parent)
      if (d == auth_df_) return true;
    return false;
  }

  // With Le the answer comes at once, cut to Le. Without Le it is held and the status 61 xx gives
  // its length's low byte.
  Bytes respond(const Command &cmd, Bytes data) {
    if (data.empty()) return sw(kOk);
    if (cmd.has_le) {
      if (data.size() > cmd.le) data.resize(cmd.le);
      return with_sw(std::move(data), kOk);
    }
    // Without Le the answer waits for GET RESPONSE.
    waiting_ = std::move(data);
    return sw(uint16_t(0x6100 | (waiting_.size() & 0xFF)));
  }

  // Hands out the held answer in pieces. Example: 20 bytes held and Le 8 gives 8 bytes plus 61 0C;
  // then Le 16 gives 6C 0C, which names the 12 bytes left.
  Bytes get_response(const Command &cmd) {
    if (waiting_.empty()) return sw(kConditions);
    if (!cmd.has_le || !cmd.data.empty()) return sw(kWrongLength);
    if (cmd.le > waiting_.size()) return sw(uint16_t(0x6C00 | (waiting_.size() & 0xFF)));
    Bytes out(waiting_.begin(), waiting_.begin() + long(cmd.le));
    waiting_.erase(waiting_.begin(), waiting_.begin() + long(cmd.le));
    if (waiting_.empty()) return with_sw(std::move(out), kOk);
    return with_sw(std::move(out), uint16_t(0x6100 | (waiting_.size() & 0xFF)));
  }

  // ---- files ----

  Df *child_df(Df &d, uint16_t fid) {
    // Only direct children are searched, by FID; child_ef works the same way.
    for (auto &c : d.dfs)
      if (c->spec->fid == fid) return c.get();
    return nullptr;
  }
  Ef *child_ef(Df &d, uint16_t fid) {
    for (Ef &e : d.efs)
      if (e.spec->fid == fid) return &e;
    return nullptr;
  }
  // SFIs are looked up only among the current DF's EFs.
  Ef *by_sfi(uint8_t sfi) {
    for (Ef &e : cur_df_->efs)
      if (e.spec->sfi == sfi) return &e;
    return nullptr;
  }
  // The given bytes must be a prefix of a DF's name. The search is pre-order from the MF, so the
  // first match in tree order wins, and DFs without a name never match.
  Df *by_name(Df &d, const Bytes &name) {
    const Bytes &n = d.spec->name;
    if (!n.empty() && name.size() <= n.size() && std::equal(name.begin(), name.end(), n.begin())) return &d;
    for (auto &c : d.dfs)
      if (Df *f = by_name(*c, name)) return f;
    return nullptr;
  }

  // Builds an FCP template: tag 62 around 82 (descriptor: 38 for a DF, 01 for a binary EF, 02 for
  // a record EF), 83 (FID), and 84 (DF name) or 80 (EF size). For a record EF the size is
  // record_count times record_length, however many records it holds.
  Bytes fcp(const Df *d, const Ef *e) const {
    Bytes t;
    if (d) {
      t = {0x82, 0x01, 0x38, 0x83, 0x02, uint8_t(d->spec->fid >> 8), uint8_t(d->spec->fid)};
      if (!d->spec->name.empty()) {
        t.push_back(0x84);
        t.push_back(uint8_t(d->spec->name.size()));
        t.insert(t.end(), d->spec->name.begin(), d->spec->name.end());
      }
    } else {
      const size_t size = e->spec->records ? e->spec->record_count * e->spec->record_length : e->spec->size;
      t = {0x82, 0x01, uint8_t(e->spec->records ? 0x02 : 0x01), 0x83, 0x02, uint8_t(e->spec->fid >> 8),
           uint8_t(e->spec->fid), 0x80, 0x02, uint8_t(size >> 8), uint8_t(size)};
    }
    Bytes out = {0x62, uint8_t(t.size())};
    out.insert(out.end(), t.begin(), t.end());
    return out;
  }

  // P2 0C selects silently; 00 and 04 return the FCP through respond(), so without Le it waits for
  // GET RESPONSE.
  Bytes select(const Command &cmd) {
    if (cmd.p2 != 0x00 && cmd.p2 != 0x04 && cmd.p2 != 0x0C) return sw(kBadP1P2);
    const Bytes &d = cmd.data;
    Df *df = nullptr;
    Ef *ef = nullptr;
    auto fid_at = [&](size_t i) { return uint16_t(d[i] << 8 | d[i + 1]); };
    switch (cmd.p1) {
      case 0x00:
        if (d.empty() || (d.size() == 2 && fid_at(0) == kMfFid)) {
          df = mf_.get();
        } else if (d.size() == 2) {
          const uint16_t fid = fid_at(0);
          df = child_df(*cur_df_, fid);
          if (!df) ef = child_ef(*cur_df_, fid);
          // When the FID names neither a child DF nor a child EF, the current DF itself and then
          // its parent are tried.
          if (!df && !ef && cur_df_->spec->fid == fid) df = cur_df_;
          if (!df && !ef && cur_df_->parent && cur_df_->parent->spec->fid == fid) df = cur_df_->parent;
        } else {
          return sw(kWrongLength);
        }
        break;
      case 0x01:
      case 0x02:
        if (d.size() != 2) return sw(kWrongLength);
        if (cmd.p1 == 0x01) df = child_df(*cur_df_, fid_at(0));
        else ef = child_ef(*cur_df_, fid_at(0));
        break;
      case 0x03:
        if (!d.empty()) return sw(kWrongLength);
        df = cur_df_->parent;
        break;
      case 0x04:
        if (d.empty() || d.size() > 16) return sw(kWrongLength);
        df = by_name(*mf_, d);
        break;
      case 0x08:
      case 0x09: {
        // Data is a chain of FIDs. Each step must be a child DF, and only the last may name an EF.
        // A missing step makes at null and ends the loop, which leads to 6A 82.
        if (d.empty() || d.size() % 2) return sw(kWrongLength);
        Df *at = cmd.p1 == 0x08 ? mf_.get() : cur_df_;
        for (size_t i = 0; i < d.size() && at; i += 2) {
          const uint16_t fid = fid_at(i);
          Df *next = child_df(*at, fid);
          if (!next && i + 2 == d.size()) ef = child_ef(*at, fid);
          if (ef) break;
          at = next;
        }
        if (!ef) df = at;
        break;
      }
      default:
        return sw(kBadP1P2);
    }
    if (!df && !ef) return sw(kNotFound);
    if (df) {
      cur_df_ = df;
      cur_ef_ = nullptr;
    } else {
      // Selecting an EF also makes its DF current; for a path select that may be a different DF.
      cur_df_ = parent_of(*ef);
      cur_ef_ = ef;
    }
    if (cmd.p2 == 0x0C) return sw(kOk);
    return respond(cmd, fcp(df, ef));
  }

  // Ef has no parent link, so the whole tree is searched by address. The addresses stay valid
  // because efs vectors are only filled in build(), and load() replaces the tree before reset()
  // drops cur_ef_.
  Df *parent_of(const Ef &ef) {
    Df *found = nullptr;
    each_df_of(*mf_, [&](Df &d) {
      for (Ef &e : d.efs)
        if (&e == &ef) found = &d;
    });
    return found;
  }

  // The EF a read or update of a binary file names: by a short identifier
  // in P1 (the offset in P2), or the current one (a 15-bit offset).
  uint16_t binary_target(const Command &cmd, Ef *&ef, size_t &offset) {
    // With P1 bit 8 set, bits 7 and 6 must be clear and the low 5 bits give the SFI. Example: P1
    // 83 and P2 10 mean SFI 3 at offset 16, while P1 01 and P2 00 mean offset 256 in the current
    // EF.
    if (cmd.p1 & 0x80) {
      if (cmd.p1 & 0x60) return kBadP1P2;
      ef = by_sfi(cmd.p1 & 0x1F);
      if (!ef) return kNotFound;
      offset = cmd.p2;
    } else {
      ef = cur_ef_;
      if (!ef) return kNoCurrentEf;
      offset = size_t(cmd.p1 << 8 | cmd.p2);
    }
    if (ef->spec->records) return kWrongFileType;
    return kOk;
  }

  Bytes read_binary(const Command &cmd) {
    // Le is required; without it this gives 67 00 instead of a response held for GET RESPONSE.
    if (!cmd.data.empty() || !cmd.has_le) return sw(kWrongLength);
    Ef *ef = nullptr;
    size_t offset = 0;
    if (const uint16_t s = binary_target(cmd, ef, offset); s != kOk) return sw(s);
    Df *df = parent_of(*ef);
    if (!allowed(ef->spec->read, df)) return sw(kSecurity);
    // A read by SFI also makes that EF current, but only once access has been granted.
    cur_ef_ = ef;
    if (offset >= ef->data.size()) return sw(kPastEnd);
    const size_t rest = ef->data.size() - offset;
    // Le 00 takes what there is (up to 256 bytes); a larger Le than the
    // file holds gets what there is, with 62 82.
    const size_t n = std::min(cmd.le, rest);
    Bytes out(ef->data.begin() + long(offset), ef->data.begin() + long(offset + n));
    // Example: a 10-byte file at offset 4 with Le 16 gives 6 bytes and 62 82; with Le 00 (256) it
    // gives the same 6 bytes and 90 00.
    return with_sw(std::move(out), cmd.le > rest && cmd.le != 256 ? kEndOfFile : kOk);
  }

  Bytes update_binary(const Command &cmd) {
    if (cmd.data.empty()) return sw(kWrongLength);
    Ef *ef = nullptr;
    size_t offset = 0;
    if (const uint16_t s = binary_target(cmd, ef, offset); s != kOk) return sw(s);
    if (!allowed(ef->spec->update, parent_of(*ef))) return sw(kSecurity);
    cur_ef_ = ef;
    if (offset >= ef->data.size()) return sw(kPastEnd);
    // All of the data must fit, so nothing is written partly. Example: 3 bytes at offset 8 of a
    // 10-byte file give 6A 84.
    if (cmd.data.size() > ef->data.size() - offset) return sw(kFull);
    std::copy(cmd.data.begin(), cmd.data.end(), ef->data.begin() + long(offset));
    changed_ = true;
    return sw(kOk);
  }

  // The record file P2 names (SFI << 3, 0 the current EF).
  uint16_t record_file(const Command &cmd, Ef *&ef) {
    // P2's upper five bits hold the SFI, and 0 means the current EF.
    const uint8_t sfi = cmd.p2 >> 3;
    ef = sfi ? by_sfi(sfi) : cur_ef_;
    if (!ef) return sfi ? kNotFound : kNoCurrentEf;
    if (!ef->spec->records) return kWrongFileType;
    return kOk;
  }

  Bytes read_record(const Command &cmd) {
    if (!cmd.data.empty() || !cmd.has_le) return sw(kWrongLength);
    // P2's low bits 100 mean P1 is a record number; record 0 is refused.
    if ((cmd.p2 & 0x07) != 0x04 || cmd.p1 == 0) return sw(kBadP1P2);
    Ef *ef = nullptr;
    if (const uint16_t s = record_file(cmd, ef); s != kOk) return sw(s);
    if (!allowed(ef->spec->read, parent_of(*ef))) return sw(kSecurity);
    cur_ef_ = ef;
    if (cmd.p1 > ef->records.size()) return sw(kNoRecord);
    const Bytes &r = ef->records[cmd.p1 - 1];
    // A whole record or nothing. Example: a 12-byte record read with Le 8 gives 6C 0C, so the host
    // can repeat with Le 0C; Le 00 always fits.
    if (cmd.le != 256 && cmd.le < r.size()) return sw(uint16_t(0x6C00 | r.size()));
    return with_sw(r, kOk);
  }

  Bytes update_record(const Command &cmd) {
    // Only existing records can be replaced, and the length must be exact; new records come from
    // APPEND RECORD.
    if ((cmd.p2 & 0x07) != 0x04 || cmd.p1 == 0) return sw(kBadP1P2);
    Ef *ef = nullptr;
    if (const uint16_t s = record_file(cmd, ef); s != kOk) return sw(s);
    if (!allowed(ef->spec->update, parent_of(*ef))) return sw(kSecurity);
    cur_ef_ = ef;
    if (cmd.p1 > ef->records.size()) return sw(kNoRecord);
    if (cmd.data.size() != ef->spec->record_length) return sw(kWrongLength);
    ef->records[cmd.p1 - 1] = cmd.data;
    changed_ = true;
    return sw(kOk);
  }

  Bytes append_record(const Command &cmd) {
    // P1 must be 00 and P2's low three bits 000, so only the SFI, or 0 for the current EF, is
    // given.
    if ((cmd.p2 & 0x07) != 0 || cmd.p1 != 0) return sw(kBadP1P2);
    Ef *ef = nullptr;
    if (const uint16_t s = record_file(cmd, ef); s != kOk) return sw(s);
    if (!allowed(ef->spec->update, parent_of(*ef))) return sw(kSecurity);
    cur_ef_ = ef;
    if (ef->records.size() >= ef->spec->record_count) return sw(kFull);
    if (cmd.data.size() != ef->spec->record_length) return sw(kWrongLength);
    ef->records.push_back(cmd.data);
    changed_ = true;
    return sw(kOk);
  }

  // ---- security ----

  Bytes get_challenge(const Command &cmd) {
    // The bytes are kept in challenge_ for the next command only.
    if (cmd.p1 || cmd.p2) return sw(kBadP1P2);
    if (!cmd.data.empty() || !cmd.has_le || (cmd.le != 4 && cmd.le != 8)) return sw(kWrongLength);
    Bytes c(cmd.le);
    for (uint8_t &b : c) b = uint8_t(rng_());
    challenge_ = c;
    return with_sw(std::move(c), kOk);
  }

  // The nearest keyed DF, starting from the current DF and moving up.
  Df *key_df() {
    for (Df *d = cur_df_; d; d = d->parent)
      if (d->spec->has_key) return d;
    return nullptr;
  }

  // P2 00 and 01 both use the key from key_df(). The blocked check comes before the challenge
  // check, so a card with no tries left answers 69 83 even without a challenge. Only an 8-byte
  // challenge can be answered; after a 4-byte one this gives 69 85.
  Bytes external_authenticate(const Command &cmd, const Bytes &challenge) {
    if (cmd.p1 != 0 || cmd.p2 > 1) return sw(kBadP1P2);
    if (cmd.data.size() != 8) return sw(kWrongLength);
    Df *d = key_df();
    if (!d) return sw(kNoReference);
    if (d->key_tries == 0) return sw(kBlocked);
    if (challenge.size() != 8) return sw(kConditions);
    const Block expected = des_model::tdes_encrypt(d->key, block_of(challenge));
    // Set before the comparison, so the lowered counter and the restored counter are both saved.
    changed_ = true;
    if (!std::equal(expected.begin(), expected.end(), cmd.data.begin())) {
      --d->key_tries;
      // A failure also withdraws any earlier authentication.
      auth_df_ = nullptr;
      return sw(kAuthFailed);
    }
    d->key_tries = d->spec->key_tries;
    auth_df_ = d;
    return sw(kOk);
  }

  // The card (a SAM) enciphers 8 bytes with the key of the current DF
  // (P1 00), or with that key diversified by 8 bytes first (P1 01: the 8
  // bytes, then the 8 to encipher), as the cards' keys are.
  Bytes internal_authenticate(const Command &cmd) {
    // Needs no prior authentication. Le is required, so respond() answers at once, cut to Le when
    // that is below 8.
    if (cmd.p1 > 1 || cmd.p2 > 1) return sw(kBadP1P2);
    if (cmd.data.size() != (cmd.p1 ? 16u : 8u) || !cmd.has_le) return sw(kWrongLength);
    Df *d = key_df();
    if (!d) return sw(kNoReference);
    Key16 key = d->key;
    Bytes input = cmd.data;
    if (cmd.p1) {
      const Block div = block_of(cmd.data);
      Block inverted;
      for (size_t i = 0; i < 8; ++i) inverted[i] = uint8_t(~div[i]);
      const Block left = des_model::tdes_encrypt(d->key, div), right = des_model::tdes_encrypt(d->key, inverted);
      std::copy(left.begin(), left.end(), key.begin());
      std::copy(right.begin(), right.end(), key.begin() + 8);
      input.erase(input.begin(), input.begin() + 8);
    }
    const Block out = des_model::tdes_encrypt(key, block_of(input));
    return respond(cmd, Bytes(out.begin(), out.end()));
  }

  // Searches from the current DF upward, returning the first PIN with this reference and, in
  // where, the DF that holds it.
  Pin *pin(uint8_t ref, Df *&where) {
    for (Df *d = cur_df_; d; d = d->parent)
      for (Pin &p : d->pins)
        if (p.spec->ref == ref) return where = d, &p;
    return nullptr;
  }

  // The counter stops at zero. Example: with 3 tries, a wrong PIN gives 63 C2.
  Bytes wrong_pin(Pin &p) {
    if (p.tries) --p.tries;
    p.verified = false;
    changed_ = true;
    return sw(uint16_t(0x63C0 | p.tries));
  }

  Bytes verify(const Command &cmd) {
    if (cmd.p1 != 0) return sw(kBadP1P2);
    Df *where = nullptr;
    Pin *p = pin(cmd.p2, where);
    if (!p) return sw(kNoReference);
    if (p->tries == 0) return sw(kBlocked);
    // Empty data asks for the status: 90 00 when verified, otherwise 63 Cx, and it costs no try.
    if (cmd.data.empty()) return sw(p->verified ? uint16_t(kOk) : uint16_t(0x63C0 | p->tries));
    if (cmd.data != p->value) return wrong_pin(*p);
    // Counts as a change only when the counter actually moves.
    if (p->tries != p->spec->tries) changed_ = true;
    p->tries = p->spec->tries;
    p->verified = true;
    return sw(kOk);
  }

  Bytes change_reference(const Command &cmd) {
    Df *where = nullptr;
    Pin *p = pin(cmd.p2, where);
    if (!p) return sw(kNoReference);
    Bytes next;
    if (cmd.p1 == 0x00) {
      // The old value, then the new one.
      if (p->tries == 0) return sw(kBlocked);
      const size_t old = p->value.size();
      // Example: with a 4-byte old value, 10 data bytes make a 6-byte new value; 4 bytes or fewer,
      // or more than 20, give 67 00.
      if (cmd.data.size() <= old || cmd.data.size() > old + 16) return sw(kWrongLength);
      if (!std::equal(p->value.begin(), p->value.end(), cmd.data.begin())) return wrong_pin(*p);
      next.assign(cmd.data.begin() + long(old), cmd.data.end());
    } else if (cmd.p1 == 0x01) {
      // The change condition is checked against the PIN's own DF. This branch never looks at the
      // counter, so it also sets a blocked PIN back to full tries.
      if (!allowed(p->spec->change, where)) return sw(kSecurity);
      if (cmd.data.empty() || cmd.data.size() > 16) return sw(kWrongLength);
      next = cmd.data;
    } else {
      return sw(kBadP1P2);
    }
    p->value = next;
    p->tries = p->spec->tries;
    p->verified = false;
    changed_ = true;
    return sw(kOk);
  }

  std::shared_ptr<const Profile> profile_;
  Bytes serial_;
  std::unique_ptr<Df> mf_;
  // Never null after reset(); cur_ef_ stays null until an EF is selected or addressed by SFI.
  Df *cur_df_ = nullptr;
  Ef *cur_ef_ = nullptr;
  Df *auth_df_ = nullptr;  // where the last external authentication succeeded
  // Set by GET CHALLENGE, and taken by the next apdu() call whatever it is.
  Bytes challenge_;
  // The answer held for GET RESPONSE, cleared by any other command.
  Bytes waiting_;
  // Set by writes, counter moves and PIN changes; read by take_changed().
  bool changed_ = false;
  std::mt19937_64 rng_;
};

// ---- the card in the slot -------------------------------------------------

FsCard::FsCard(std::shared_ptr<const Profile> profile, unsigned long long serial)
    : fs_(std::make_unique<FileSystem>(std::move(profile), serial)) {
  // The script carries only the ATR. APDUs go to fs_->apdu through the handler, which captures
  // this, and fs_ lives as long as the FsCard.
  Script s;
  s.atr = fs_->atr();
  card().set_script(s);
  card().set_apdu_handler([this](const Bytes &c) { return fs_->apdu(c); });
}

FsCard::~FsCard() = default;

Reply FsCard::handle(const Request &req) {
  // The file system is reset before the base class answers the CPU reset.
  if (req.type == byte(CardType::Cpu) && req.cmd == byte(Cmd::CpuReset)) fs_->reset();
  Reply r = CpuCard::handle(req);
  // A change (a file written, a counter moved) is kept by the reader.
  if (fs_->take_changed()) r.changed = true;
  return r;
}

void FsCard::power(bool on) {
  // Power-off drops the session state, such as selection, authentication and verified PINs.
  if (!on) fs_->reset();
  CpuCard::power(on);
}

Blobs FsCard::save() const { return fs_->save(); }

bool FsCard::load(const Blobs &state) { return fs_->load(state); }

std::string FsCard::dump() const { return fs_->dump(); }

namespace {

// The SAM socket with a card of a profile: a reset of the SAM resets the
// card's file system too.
class FsSam : public SamSocket {
 public:
  // The card is shared with the APDU handler set up in make_fs_sam.
  explicit FsSam(std::shared_ptr<FsCard> card) : card_(std::move(card)) {}
  Reply handle(const Request &req) override {
    // Only a CPU reset aimed at the SAM socket resets the card. It goes through FsCard::handle,
    // which clears the file system's session state.
    if (req.cmd == byte(Cmd::CpuReset) && selected() == kSamSocket)
      card_->handle(Request(Cmd::CpuReset, CardType::Cpu));
    return SamSocket::handle(req);
  }

 private:
  std::shared_ptr<FsCard> card_;
};

}  // namespace

std::unique_ptr<SamSocket> make_fs_sam(const Profile &p) {
  // Every SAM made this way takes the profile's first serial.
  auto card = std::make_shared<FsCard>(std::make_shared<const Profile>(p), p.first_serial);
  auto sam = std::make_unique<FsSam>(card);
  Script s;
  s.atr = p.atr;
  sam->card().set_script(s);
  // The SAM's APDUs go to the FsCard's own card, and from there to FileSystem::apdu; the lambda's
  // copy of the shared pointer keeps the card alive.
  sam->card().set_apdu_handler([card](const Bytes &c) { return card->card().apdu(c); });
  return sam;
}

std::unique_ptr<CardModel> FsCardMaker::make() {
  const unsigned long long n = next_;
  // Past 16 decimal digits the numbering wraps to 0, since 8 BCD bytes hold no more.
  next_ = next_ + 1 > 9999999999999999ULL ? 0 : next_ + 1;
  return std::make_unique<FsCard>(profile_, n);
}

}  // namespace ktic::sim
