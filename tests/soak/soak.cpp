#include "soak/soak.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "card.h"
#include "cards/cpu_card.h"
#include "cards/sam.h"
#include "cards/eeprom_facts.h"
#include "common/errors.h"
#include "ktic.h"
#include "link/waits.h"
#include "reader.h"
#include "server.h"
#include "support/guarded.h"
#include "support/temp_dir.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::Guarded;
using Bytes = std::vector<uint8_t>;

bool known_code(long rc) {
  if (rc == 0) return true;
  if (ktic::find_error(int(rc))) return true;
  return rc < 0 && rc >= -255;  // a reader status, negated
}

// The longest one exchange may take: letting the line settle after an
// earlier failure (at most a per-byte wait), the first-byte wait, a per-byte
// wait for a late byte, and time for the bytes themselves.
long exchange_bound_ms(bool long_wait) {
  const ktic::Waits w = ktic::kUnixWaits;
  return (long_wait ? w.first_long_ms : w.first_normal_ms) + 2 * w.per_byte_ms + 700;
}

// ---- What the soak drives: one row per memory, card model and SAM ----------

// Library calls with an address and a length in the operation's own units.
using ReadFn = int (*)(int dev, int addr, int len, unsigned char *buf);
using WriteFn = int (*)(int dev, int addr, int len, const unsigned char *data);
using EraseFn = int (*)(int dev, int addr, int len);
using PrepareFn = int (*)(int dev);

template <auto F>
int rd(int d, int a, int n, unsigned char *p) {
  return F(d, kt_int(a), kt_int(n), p);
}
template <auto F>
int wr(int d, int a, int n, const unsigned char *p) {
  return F(d, kt_int(a), kt_int(n), p);
}
template <auto F>
int er(int d, int a, int n) {
  return F(d, kt_int(a), kt_int(n));
}
// Cards whose calls name a zone and an address inside it; Base is the
// card address where the zone starts.
template <auto F, int Zone, int Base>
int zrd(int d, int a, int n, unsigned char *p) {
  return F(d, kt_int(Zone), kt_int(a - Base), kt_int(n), p);
}
template <auto F, int Zone, int Base>
int zwr(int d, int a, int n, const unsigned char *p) {
  return F(d, kt_int(Zone), kt_int(a - Base), kt_int(n), p);
}
template <auto F, int Zone, int Base>
int zer(int d, int a, int n) {
  return F(d, kt_int(Zone), kt_int(a - Base), kt_int(n));
}

// A microprocessor card or a SAM: its reset, its APDU exchange (the
// library's T=1), and the script the virtual one answers from.
struct Cpu {
  int (*reset)(int dev, unsigned char *atr, int *count);  // *count: -1 when the call does not tell
  int reset_exchanges;
  kt_int (*transmit)(int dev, const unsigned char *apdu, kt_int len, unsigned char *reply, kt_int max, kt_int *got);
  ktic::sim::Script (*script)();
};

const Cpu kCpuCard{
    [](int d, unsigned char *atr, int *count) {
      *count = -1;
      return int(cpu_reset(d, atr));
    },
    4,
    cpu_transmit,
    ktic::sim::default_cpu_script,
};

const Cpu kSam{
    [](int d, unsigned char *atr, int *count) {
      kt_int c = 0;
      const int rc = sam_reset(d, &c, atr);
      *count = c;
      return rc;
    },
    1,
    sam_transmit,
    ktic::sim::default_sam_script,
};

enum class Place { Reader, Slot, Socket };
// What a write makes of a byte: the data, or (cards written bit by bit,
// which only clear bits and erase to FF) the old value AND the data.
enum class Change { Replace, ClearBits };

struct Row {
  const char *name;  // for a card, the virtual reader's name of its model
  Place place = Place::Slot;
  // The bytes soaked, [lo, hi) in card addresses: a range that the library
  // and the card both take writes in, and where reads show what is stored.
  unsigned lo = 0, hi = 0;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  Change change = Change::Replace;
  unsigned unit = 1;      // bytes per addressed unit
  unsigned page = 0;      // no piece of a transfer crosses a page end (0: no pages)
  int presence = 0;       // exchanges a transfer may make before its pieces
  bool long_wait = false; // writes and erases wait the long first-byte wait
  EraseFn erase = nullptr;
  unsigned erase_lo = 0, erase_hi = 0;  // where an erase may start
  PrepareFn prepare = nullptr;          // on every insertion: opens the card to writes
  int prepare_exchanges = 1;
  bool paged_state = false;  // the card keeps its pages (numbered) rather than one memory
  const Cpu *cpu = nullptr;

  Row words() const {
    Row r = *this;
    r.unit = 2;
    return r;
  }
  Row paged(unsigned size, int presence_exchanges) const {
    Row r = *this;
    r.page = size;
    r.presence = presence_exchanges;
    r.paged_state = true;
    return r;
  }
  Row needs(PrepareFn p, int exchanges = 1) const {
    Row r = *this;
    r.prepare = p;
    r.prepare_exchanges = exchanges;
    return r;
  }
  Row clears_bits(EraseFn e, unsigned from, unsigned to) const {
    Row r = *this;
    r.change = Change::ClearBits;
    r.erase = e;
    r.erase_lo = from;
    r.erase_hi = to;
    return r;
  }
  Row long_waits() const {
    Row r = *this;
    r.long_wait = true;
    return r;
  }
};

Row card(const char *name, unsigned lo, unsigned hi, ReadFn read, WriteFn write) {
  Row r{name};
  r.lo = lo;
  r.hi = hi;
  r.read = read;
  r.write = write;
  return r;
}

Row cpu_row(const char *name, Place place, const Cpu *cpu, PrepareFn reset) {
  Row r{name};
  r.place = place;
  r.cpu = cpu;
  r.prepare = reset;
  r.prepare_exchanges = cpu->reset_exchanges;
  return r;
}

constexpr unsigned char kFF[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // the SLE cards' fresh codes
constexpr unsigned char kF0[2] = {0xF0, 0xF0};              // the AT88SC cards' transport code

int reset_cpu(int d) {
  unsigned char atr[KT_ATR_MAX];
  return cpu_reset(d, atr);
}
int reset_sam(int d) {
  unsigned char atr[KT_ATR_MAX];
  kt_int n = 0;
  return sam_reset(d, &n, atr);
}

// The flash is addressed linearly here: page and offset from one address.
constexpr int kPage45 = int(ktic::eeprom::at45::kPageSize);
int at45_read(int d, int a, int n, unsigned char *p) { return srd_45d041(d, kt_int(a / kPage45), kt_int(a % kPage45), kt_int(n), p); }
int at45_write(int d, int a, int n, const unsigned char *p) {
  return swr_45d041(d, kt_int(a / kPage45), kt_int(a % kPage45), kt_int(n), p);
}

const std::vector<Row> &rows() {
  static const std::vector<Row> t = [] {
    Row mem = card("reader memory", 0, 384, rd<srd_eeprom>, wr<swr_eeprom>);
    mem.place = Place::Reader;
    return std::vector<Row>{
        mem,
        cpu_row("SAM", Place::Socket, &kSam, reset_sam),
        // SLE4442/4432: bytes 0-7 are protected at the factory.
        card("sle4442", 8, 256, rd<srd_4442>, wr<swr_4442>).needs([](int d) { return int(csc_4442(d, 3, kFF)); }),
        card("sle4432", 8, 256, rd<srd_4432>, wr<swr_4432>),
        // SLE4428/4418: 0-7 and 21-26 protected at the factory; the
        // SLE4428's counter and code lie at 1021-1023.
        card("sle4428", 27, 1021, rd<srd_4428>, wr<swr_4428>).needs([](int d) { return int(csc_4428(d, 2, kFF)); }),
        card("sle4418", 27, 1024, rd<srd_4418>, wr<swr_4418>),
        // SLE4404: the application zone. An erase may not start inside the
        // flags byte or the zone, so it starts in the memo bytes before them.
        card("sle4404", 15, 40, rd<srd_4404>, wr<swr_4404>)
            .needs([](int d) { return int(csc_4404(d, 2, kFF)); })
            .clears_bits(er<ser_4404>, 11, 14),
        // SLE4406: the issuer area (its control byte would personalise it).
        card("sle4406", 3, 8, rd<srd_4406>, wr<swr_4406>).needs([](int d) { return int(csc_4406(d, 3, kFF)); }, 2),
        // AT88SC cards: the data of an application zone.
        card("at88sc101", 23, 150, rd<srd_101>, wr<swr_101>)
            .needs([](int d) { return int(csc_101(d, 2, kF0)); })
            .clears_bits(er<ser_101>, 23, 150),
        card("at88sc102", 93, 156, zrd<srd_102, 2, 92>, zwr<swr_102, 2, 92>)
            .needs([](int d) { return int(csc_102(d, 2, kF0)); })
            .clears_bits(zer<ser_102, 2, 92>, 93, 156),
        card("at88sc1604", 28, 1222, zrd<srd_1604, 1, 27>, zwr<swr_1604, 1, 27>)
            .needs([](int d) { return int(csc_1604(d, 0, 2, kF0)); })
            .clears_bits(zer<ser_1604, 1, 27>, 28, 1222)
            .long_waits(),
        card("at88sc1604b", 28, 539, zrd<srd_1604b, 1, 27>, zwr<swr_1604b, 1, 27>)
            .needs([](int d) { return int(csc_1604b(d, 0, 2, kF0)); })
            .clears_bits(zer<ser_1604b, 1, 27>, 28, 539)
            .long_waits(),
        card("at24c01a", 0, 128, rd<srd_24c01a>, wr<swr_24c01a>),
        card("at24c02", 0, 256, rd<srd_24c02>, wr<swr_24c02>),
        card("at24c04", 0, 512, rd<srd_24c04>, wr<swr_24c04>),
        card("at24c08", 0, 1024, rd<srd_24c08>, wr<swr_24c08>),
        card("at24c16", 0, 2048, rd<srd_24c16>, wr<swr_24c16>),
        card("at24c32", 0, 4096, rd<srd_24c32>, wr<swr_24c32>),
        card("at24c64", 0, 8192, rd<srd_24c64>, wr<swr_24c64>),
        card("at93c46a", 0, 128, rd<srd_93c46a>, wr<swr_93c46a>).words(),
        card("at93c46", 0, 128, rd<srd_93c46>, wr<swr_93c46>),
        card("at93c57", 0, 256, rd<srd_93c57>, wr<swr_93c57>),
        card("at93c66", 0, 512, rd<srd_93c66>, wr<swr_93c66>),
        // Every transfer first reads the status register, four exchanges a
        // round, up to three rounds, to see that a card answers.
        card("at45d041", 0, ktic::eeprom::at45::kSize, at45_read, at45_write).paged(kPage45, 12),
        cpu_row("cpu", Place::Slot, &kCpuCard, reset_cpu),
    };
  }();
  return t;
}

const Row *find_row(const std::string &name) {
  for (const Row &r : rows())
    if (r.place == Place::Slot && name == r.name) return &r;
  return nullptr;
}

const Row &row_at(Place p) {
  for (const Row &r : rows())
    if (r.place == p) return r;
  throw std::logic_error("no row");
}

// What a card's kept state says its memory holds.
Bytes image(const Row &row, const ktic::sim::Blobs &b) {
  if (!row.paged_state) {
    auto it = b.find("memory");
    return it == b.end() ? Bytes() : it->second;
  }
  // Pages that are not erased: a 2-byte page number, then the page.
  auto it = b.find("pages");
  if (it == b.end()) return Bytes();
  const Bytes &v = it->second;
  Bytes m(row.hi, 0xFF);
  for (size_t at = 0; at + 2 + row.page <= v.size(); at += 2 + row.page) {
    const size_t start = (size_t(v[at]) << 8 | v[at + 1]) * row.page;
    if (start + row.page > m.size()) return Bytes();
    std::copy(v.begin() + long(at) + 2, v.begin() + long(at + 2 + row.page), m.begin() + long(start));
  }
  return m;
}

std::string span(unsigned addr, unsigned len) {
  return std::to_string(len) + " bytes at " + std::to_string(addr);
}

class Soak {
 public:
  explicit Soak(const Options &o) : o_(o), rng_(o.seed), reader_(row_at(Place::Reader)), sam_(row_at(Place::Socket)) {
    for (const Row &r : rows())
      if (r.place == Place::Slot) order_.push_back(&r);
  }

  Result run() {
    Result r;
    for (const ktic::sim::CardKind &k : ktic::sim::card_kinds())
      if (k.make && !find_row(k.name)) return fail(r, std::string("the soak has no row for the card model ") + k.name);
    ktic::sim::Options so;
    so.link = dir_.file("reader");
    so.state_file = dir_.file("reader.state");
    sim_ = std::make_unique<ktic::sim::VirtualReader>(so);
    std::string err;
    if (!sim_->start(&err)) return fail(r, "the virtual reader did not start: " + err);
    sim_->with_reader([](ktic::sim::Reader &rd) { rd.insert_sam(ktic::sim::make_sam("", nullptr)); });
    std::ofstream(dir_.file("link.cfg")) << "P=" << so.link << "\n";
    fd_ = ic_init(dir_.file("link.cfg").c_str(), 9600);
    if (fd_ < 0) return fail(r, "ic_init: " + std::to_string(fd_));
    reader_shadow_.resize(reader_.hi);
    if (reader_.read(fd_, 0, int(reader_.hi), reader_shadow_.data()) != 0)
      return fail(r, "first read of the reader memory failed");
    kt_long v = 0;
    if (val_read(fd_, &v) != 0) return fail(r, "first counter read failed");
    counter_ = v;
    if (sam_.prepare(fd_) != 0) return fail(r, "first reset of the SAM failed");

    // Spoiled answers of every kind, each at its share of the rate. The
    // slow and silent ones cost whole waits, so they come more rarely.
    const double p = o_.fault_rate;
    char spec[512];
    std::snprintf(spec, sizeof spec,
                  "bcc,p=%.4f,seed=%u;lead=0x11,p=%.4f,seed=%u;cut=5,p=%.4f,seed=%u;status=0x85,p=%.4f,seed=%u;"
                  "noise=3,p=%.4f,seed=%u;cut=60,p=%.4f,seed=%u;silence,p=%.4f,seed=%u;slow=1000,at=9,p=%.4f,seed=%u",
                  p / 4, o_.seed + 1, p / 8, o_.seed + 2, p / 8, o_.seed + 3, p / 4, o_.seed + 4, p / 8,
                  o_.seed + 5, p / 8, o_.seed + 6, p / 100, o_.seed + 7, p / 100, o_.seed + 8);
    if (!sim_->add_faults(spec, &err)) return fail(r, "faults: " + err);

    const unsigned long period = std::max(1ul, o_.card_calls);
    const auto t0 = Clock::now();
    auto shown = t0;
    for (r.calls = 0; r.calls < o_.calls && r.problem.empty(); ++r.calls) {
      if (r.calls % period == 0) change_card(r);
      if (r.problem.empty()) step(r);
      if (o_.progress && Clock::now() - shown >= std::chrono::seconds(5)) {
        shown = Clock::now();
        show_progress(r.calls + 1, std::chrono::duration<double>(shown - t0).count());
      }
    }
    if (o_.progress && shown != t0) std::fprintf(stderr, "\n");
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.faults = sim_->counters().faults;
    r.models = seen_.size();
    sim_->clear_faults();
    if (r.problem.empty()) final_check(r);
    ic_exit(fd_);
    return r;
  }

 private:
  // "12000 of 100000 calls (12%), 260 s, about 1900 s to go", over the last.
  void show_progress(unsigned long done, double seconds) const {
    const double left = seconds / double(done) * double(o_.calls - done);
    std::fprintf(stderr, "\r%lu of %lu calls (%lu%%), %.0f s, about %.0f s to go   ", done, o_.calls,
                 done * 100 / o_.calls, seconds, left);
    std::fflush(stderr);
  }

  Result &fail(Result &r, const std::string &why) {
    if (r.problem.empty()) r.problem = "call " + std::to_string(r.calls) + ": " + why;
    return r;
  }

  // Runs one library call with its bound; records the outcome.
  template <class Fn>
  long timed(Result &r, const std::string &what, int exchanges, bool long_wait, Fn &&fn) {
    const auto t = Clock::now();
    const long rc = fn();
    const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
    if (ms > exchanges * exchange_bound_ms(long_wait)) fail(r, what + " took " + std::to_string(ms) + " ms");
    if (!known_code(rc)) fail(r, what + " returned " + std::to_string(rc));
    (rc == 0 ? r.ok : r.failed)++;
    return rc;
  }

  // ---- the card in the slot ----

  // Checks the card leaving against its shadow, then puts the next model of
  // the round in the slot and opens it to writes.
  void change_card(Result &r) {
    if (slot_ && !slot_->cpu) {
      if (held(*slot_) != card_shadow_) return void(fail(r, std::string("the ") + slot_->name + " card differs from what was written, as it leaves the slot"));
      tray_[slot_->name] = card_shadow_;
    }
    if (next_ == 0) std::shuffle(order_.begin(), order_.end(), rng_);
    slot_ = order_[next_];
    next_ = (next_ + 1) % order_.size();
    if (o_.verbose) std::fprintf(stderr, "call %lu: %s in the slot\n", r.calls, slot_->name);
    if (!sim_->insert_card(slot_->name)) return void(fail(r, std::string("the virtual reader has no ") + slot_->name));
    seen_.insert(slot_->name);
    if (!slot_->cpu) {
      card_shadow_ = held(*slot_);
      if (card_shadow_.size() < slot_->hi) return void(fail(r, std::string("cannot see the ") + slot_->name + " card's memory"));
      auto back = tray_.find(slot_->name);
      if (back != tray_.end() && back->second != card_shadow_)
        return void(fail(r, std::string("the ") + slot_->name + " card came back to the slot changed"));
    }
    // A failed attempt leaves the card as it was: try again a few times.
    ++r.card_changes;
    for (int i = 0; slot_->prepare && i < 4; ++i) {
      ++r.openings;
      if (timed(r, std::string("opening the ") + slot_->name, slot_->prepare_exchanges, false,
                [&] { return slot_->prepare(fd_); }) == 0)
        break;
    }
  }

  // What the virtual reader holds for the row, read directly.
  Bytes held(const Row &row) {
    if (row.place == Place::Reader) {
      const auto mem = sim_->memory();
      return Bytes(mem.begin(), mem.begin() + row.hi);
    }
    return sim_->with_reader([&](ktic::sim::Reader &rd) {
      ktic::sim::CardModel *c = rd.card();
      if (!c || c->kind() != row.name) return Bytes();
      return image(row, c->save());
    });
  }

  Bytes &shadow_of(const Row &row) { return row.place == Place::Reader ? reader_shadow_ : card_shadow_; }

  // ---- the calls ----

  void step(Result &r) {
    const int op = int(pick(0u, 19u));
    // Memory calls go to the card in the slot three times in four.
    const Row &target = pick(0u, 3u) ? *slot_ : reader_;
    if (op < 14) {
      if (target.cpu) return cpu_call(r, target);
      if (op < 7) return write(r, target);
      if (op < 12 || !target.erase) return read(r, target);
      return erase(r, target);
    }
    if (op < 16) return counter(r);
    if (op < 18) {
      kt_int state = -1;
      const long rc = timed(r, "get_status", 4, false, [&] { return get_status(fd_, &state); });
      if (rc == 0 && (state < 0 || state > 3)) fail(r, "card state " + std::to_string(state));
      return;
    }
    cpu_call(r, sam_);
  }

  // A range of whole units starting in [from, to) and ending by row.hi, at
  // most 600 bytes long.
  std::pair<unsigned, unsigned> pick_range(const Row &row, unsigned from, unsigned to) {
    const unsigned u = row.unit;
    const unsigned addr = from + u * pick(0u, (to - from) / u - 1);
    const unsigned len = u * pick(1u, std::min(row.hi - addr, 600u) / u);
    return {addr, len};
  }

  // How the library cuts a transfer: pieces of at most 144 units, none of
  // them across a page end. Offsets and lengths in bytes.
  static std::vector<std::pair<unsigned, unsigned>> pieces(const Row &row, unsigned addr, unsigned len) {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (unsigned off = 0; off < len;) {
      unsigned n = std::min(len - off, 144 * row.unit);
      if (row.page) n = std::min(n, row.page - (addr + off) % row.page);
      out.push_back({off, n});
      off += n;
    }
    return out;
  }

  int exchanges(const Row &row, unsigned addr, unsigned len) { return row.presence + int(pieces(row, addr, len).size()); }

  // After a write or erase that wanted `want` at addr: the card must hold
  // it if the call succeeded; after a failure each piece must be all old or
  // all new. The shadow follows what took effect, and must then equal the
  // whole memory.
  void settle(Result &r, const Row &row, const std::string &what, unsigned addr, const Bytes &want, long rc) {
    Bytes &shadow = shadow_of(row);
    const Bytes mem = held(row);
    if (mem.size() != shadow.size()) return void(fail(r, "cannot see the " + std::string(row.name) + " after " + what));
    if (rc == 0) {
      std::copy(want.begin(), want.end(), shadow.begin() + addr);
    } else {
      for (const auto &[off, n] : pieces(row, addr, unsigned(want.size()))) {
        const auto at = long(addr + off);
        const bool old = std::equal(shadow.begin() + at, shadow.begin() + at + n, mem.begin() + at);
        const bool now = std::equal(want.begin() + off, want.begin() + off + n, mem.begin() + at);
        if (!old && !now) return void(fail(r, what + " failed (" + std::to_string(rc) + ") and left a piece half done"));
        if (now) std::copy(want.begin() + off, want.begin() + off + n, shadow.begin() + at);
      }
    }
    if (shadow != mem) fail(r, what + (rc == 0 ? " succeeded" : " failed (" + std::to_string(rc) + ")") +
                                   " and the " + row.name + " differs from what was written");
  }

  void write(Result &r, const Row &row) {
    const auto [addr, len] = pick_range(row, row.lo, row.hi);
    const std::string what = std::string("a write of ") + span(addr, len) + " to the " + row.name;
    Bytes data(len);
    for (auto &b : data) b = uint8_t(rng_());
    Guarded in(len);
    std::memcpy(in.data(), data.data(), len);
    const long rc = timed(r, what, exchanges(row, addr, len), row.long_wait,
                          [&] { return row.write(fd_, int(addr / row.unit), int(len / row.unit), in.data()); });
    if (!in.intact()) fail(r, what + " touched its guards");
    if (row.change == Change::ClearBits)
      for (unsigned i = 0; i < len; ++i) data[i] &= shadow_of(row)[addr + i];
    settle(r, row, what, addr, data, rc);
  }

  void erase(Result &r, const Row &row) {
    const auto [addr, len] = pick_range(row, row.erase_lo, row.erase_hi);
    const std::string what = std::string("an erase of ") + span(addr, len) + " of the " + row.name;
    const long rc = timed(r, what, exchanges(row, addr, len), row.long_wait, [&] { return row.erase(fd_, int(addr), int(len)); });
    settle(r, row, what, addr, Bytes(len, 0xFF), rc);
  }

  void read(Result &r, const Row &row) {
    const auto [addr, len] = pick_range(row, row.lo, row.hi);
    const std::string what = std::string("a read of ") + span(addr, len) + " of the " + row.name;
    Guarded out(len);
    const long rc = timed(r, what, exchanges(row, addr, len), false,
                          [&] { return row.read(fd_, int(addr / row.unit), int(len / row.unit), out.data()); });
    if (!out.intact()) fail(r, what + " wrote outside the buffer");
    if (rc == 0 && !std::equal(out.data(), out.data() + len, shadow_of(row).begin() + addr))
      fail(r, what + " returned 0 with data the card does not hold");
  }

  // A reset, or a T=1 exchange of one of the commands the card's script
  // answers: with the right Le, without one (the card answers 61xx) or with
  // a wrong one (6Cxx).
  void cpu_call(Result &r, const Row &row) {
    const Cpu &c = *row.cpu;
    const ktic::sim::Script s = c.script();
    if (pick(0u, 3u) == 0) {
      const std::string what = std::string("a reset of the ") + row.name;
      Guarded atr(KT_ATR_MAX);
      int count = -1;
      const long rc = timed(r, what, c.reset_exchanges, false, [&] { return c.reset(fd_, atr.data(), &count); });
      if (!atr.intact()) fail(r, what + " wrote outside the buffer");
      if (rc == 0 && ((count >= 0 && size_t(count) != s.atr.size()) || !std::equal(s.atr.begin(), s.atr.end(), atr.data())))
        fail(r, what + " returned 0 with an ATR the card did not send");
      return;
    }
    const ktic::sim::Script::Rule &rule = s.rules[pick(size_t(0), s.rules.size() - 1)];
    const Bytes data(rule.response.begin(), rule.response.end() - 2);
    Bytes apdu = rule.command;
    const int le = data.empty() ? 0 : int(pick(0u, 2u));  // 0 the right Le, 1 none, 2 a wrong one
    if (!data.empty() && le != 1) apdu.push_back(uint8_t(le == 0 ? data.size() : data.size() - 1));
    // The blocks the card needs to give its answer: a first 61xx or 6Cxx
    // when the Le is missing or wrong, then one per chunk.
    const int blocks = (le ? 1 : 0) + std::max(1, int((data.size() + s.chunk - 1) / s.chunk));
    const std::string what = std::string("an APDU of ") + std::to_string(apdu.size()) + " bytes to the " + row.name;
    Guarded in(apdu.size()), out(KT_T1_REPLY_MAX);
    std::memcpy(in.data(), apdu.data(), apdu.size());
    kt_int len = -1;
    // The blocks of the exchange, a block asked for again after a spoiled
    // answer, and the resynchronisation after a failed one.
    const long rc = timed(r, what, 3 * (blocks + 2), false, [&] {
      return int(c.transmit(fd_, in.data(), kt_int(apdu.size()), out.data(), kt_int(KT_T1_REPLY_MAX), &len));
    });
    if (!in.intact()) fail(r, what + " touched its guards");
    if (!out.intact()) fail(r, what + " wrote outside the buffer");
    if (rc != 0) {
      if (len != 0) fail(r, what + " failed and reported a length");
      return;
    }
    const uint8_t *o = out.data();
    if (len < 2) return void(fail(r, what + " returned 0 without SW1 SW2"));
    const size_t n = size_t(len);
    // A spoiled follow-up may end with another status word; one that ends
    // with the card's own must carry its whole answer.
    const bool card_sw = std::equal(rule.response.end() - 2, rule.response.end(), o + n - 2);
    if (card_sw && !std::equal(o, o + n, rule.response.begin(), rule.response.end()))
      fail(r, what + " returned 0 and the card's status word with data the card did not send");
  }

  void counter(Result &r) {
    const int32_t v = int32_t(rng_() % 100000);
    const long rc = timed(r, "val_set", 2, false, [&] { return val_set(fd_, v); });
    if (rc == 0) counter_ = v;
    kt_long got = 0;
    ++r.readbacks;
    const long rc2 = timed(r, "val_read", 1, false, [&] { return val_read(fd_, &got); });
    if (rc == 0 && rc2 == 0 && got != v) fail(r, "val_read after val_set gave " + std::to_string(got));
    // A failed set may or may not have been written; what the reader holds is
    // the truth from here on.
    if (rc != 0) counter_ = ktic_counter();
  }

  int32_t ktic_counter() {
    const auto mem = sim_->memory();
    return int32_t(uint32_t(mem[0x185]) | uint32_t(mem[0x186]) << 8 | uint32_t(mem[0x187]) << 16 | uint32_t(mem[0x188]) << 24);
  }

  void final_check(Result &r) {
    std::vector<const Row *> left = {&reader_};
    if (slot_ && !slot_->cpu) left.push_back(slot_);
    for (const Row *row : left) {
      if (held(*row) != shadow_of(*row)) fail(r, std::string("the final ") + row->name + " differs from what was written");
      // And the library reads the same now that the line is clean (at most
      // 8 KiB of it).
      const unsigned len = std::min(row->hi - row->lo, 8192u);
      Bytes back(len);
      if (row->read(fd_, int(row->lo / row->unit), int(len / row->unit), back.data()) != 0 ||
          !std::equal(back.begin(), back.end(), shadow_of(*row).begin() + row->lo))
        fail(r, std::string("the final read of the ") + row->name + " differs");
    }
    if (ktic_counter() != counter_) fail(r, "final counter differs");
  }

  template <class T>
  T pick(T lo, T hi) {
    return std::uniform_int_distribution<T>(lo, hi)(rng_);
  }

  Options o_;
  std::mt19937 rng_;
  const Row &reader_, &sam_;
  std::vector<const Row *> order_;  // the slot's models, shuffled for each round
  size_t next_ = 0;
  const Row *slot_ = nullptr;
  testing_support::TempDir dir_;
  std::unique_ptr<ktic::sim::VirtualReader> sim_;
  int fd_ = -1;
  Bytes reader_shadow_, card_shadow_;
  std::map<std::string, Bytes> tray_;  // shadows of the cards out of the slot
  std::set<std::string> seen_;
  int32_t counter_ = 0;
};

}  // namespace

Result run(const Options &o) { return Soak(o).run(); }

}  // namespace soak
