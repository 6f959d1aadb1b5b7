// The driver's entry points called directly, as pcscd calls them, against
// the virtual reader in this process: the exact APDUs and status words.
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

extern "C" {
#include <PCSC/reader.h>
}

#include "atr.h"
#include "cards/cpu_card.h"
#include "cards/sam.h"
#include "cards/security_model.h"
#include "ifd_module.h"
#include "link/protocol.h"
#include "log_capture.h"
#include "server.h"
#include "support/temp_dir.h"

namespace pcsctest {
namespace {

constexpr DWORD kCard = 0x00020000;  // reader 2 of pcscd, slot 0
constexpr DWORD kSam = kCard | 1;

class Handler : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ifd().handle) << dlerror(); }
  void TearDown() override {
    ifd().close(kCard);
    sim_.reset();
  }
  static IfdModule &ifd() { return IfdModule::get(); }

  // The virtual reader with this card in its slot (and a SAM if asked),
  // opened through DEVICENAME link + suffix.
  void start(const std::string &card, bool sam = false, const std::string &suffix = ":9600") {
    start_sim(card, sam);
    take_log();
    std::string name = dir_.file("reader") + suffix;
    ASSERT_EQ(ifd().create(kCard, name.data()), IFD_SUCCESS) << take_log();
  }

  // The virtual reader alone, at the link the driver opens; the command
  // byte of every request it gets is kept.
  void start_sim(const std::string &card, bool sam = false) {
    ktic::sim::Options o;
    o.link = dir_.file("reader");
    o.card = card;
    o.log = [this](const std::string &line) {
      // "<- AA cmd ...": a request as it came in.
      if (line.rfind("<- AA ", 0) != 0 || line.size() < 8) return;
      std::lock_guard<std::mutex> lock(mu_);
      commands_.insert(static_cast<uint8_t>(std::stoul(line.substr(6, 2), nullptr, 16)));
      requests_.push_back(hex(line.substr(3)));
    };
    sim_ = std::make_unique<ktic::sim::VirtualReader>(o);
    std::string err;
    ASSERT_TRUE(sim_->start(&err)) << err;
    if (sam) sim_->with_reader([](ktic::sim::Reader &r) { r.insert_sam(ktic::sim::make_sam("default", nullptr)); });
  }

  // The command bytes of the requests since the last call.
  std::set<uint8_t> take_commands() {
    std::lock_guard<std::mutex> lock(mu_);
    std::set<uint8_t> s;
    s.swap(commands_);
    return s;
  }

  // The T=1 blocks that reached target (0x20 the card, 0x21 the SAM) since
  // the last call, as hex, and "reset" for each of its resets.
  std::vector<std::string> take_blocks(uint8_t target) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const Bytes &f : requests_) {
      if (f.size() < 10 || f[4] != target) continue;
      if (f[1] == 0x20) out.push_back("reset");
      if (f[1] == 0x21) out.push_back(to_hex(Bytes(f.begin() + 9, f.end() - 1)));
    }
    requests_.clear();
    return out;
  }

  // Everything the card keeps.
  std::map<std::string, Bytes> card_state() {
    return sim_->with_reader([](ktic::sim::Reader &r) {
      std::map<std::string, Bytes> m;
      for (const auto &[k, v] : r.card()->save()) m[k] = Bytes(v.begin(), v.end());
      return m;
    });
  }
  // Fills the card's first blob with a pattern that repeats nowhere.
  void fill_card() {
    sim_->with_reader([](ktic::sim::Reader &r) {
      auto blobs = r.card()->save();
      Bytes &m = blobs.begin()->second;
      for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 3 + 1);
      ASSERT_TRUE(r.card()->load(blobs));
    });
  }

  // An attribute as IFDHGetCapabilities gives it.
  RESPONSECODE attribute(DWORD lun, DWORD tag, Bytes &out) {
    UCHAR v[256];
    DWORD len = sizeof v;
    const RESPONSECODE rc = ifd().get_caps(lun, tag, &len, v);
    out.assign(v, v + (rc == IFD_SUCCESS ? len : 0));
    return rc;
  }

  // A control code's answer in hex, or "IFD n".
  std::string control(DWORD code, const Bytes &in) {
    UCHAR out[64];
    DWORD got = 99;
    Bytes tx = in;
    const RESPONSECODE rc = ifd().control(kCard, code, tx.data(), DWORD(tx.size()), out, sizeof out, &got);
    if (rc != IFD_SUCCESS) return "IFD " + std::to_string(rc);
    return to_hex(Bytes(out, out + got));
  }

  Bytes power_up(DWORD lun, RESPONSECODE want = IFD_SUCCESS) {
    UCHAR atr[MAX_ATR_SIZE] = {};
    DWORD len = sizeof atr;
    EXPECT_EQ(ifd().power(lun, IFD_POWER_UP, atr, &len), want);
    return Bytes(atr, atr + len);
  }

  // Sends the APDU; the reply in hex, or "IFD n" for an error code.
  std::string send(DWORD lun, const Bytes &apdu) {
    UCHAR rx[MAX_BUFFER_SIZE];
    DWORD rx_len = sizeof rx;
    SCARD_IO_HEADER pci{SCARD_PROTOCOL_T1, 0};
    Bytes tx = apdu;
    const RESPONSECODE rc = ifd().transmit(lun, pci, tx.data(), DWORD(tx.size()), rx, &rx_len, nullptr);
    if (rc != IFD_SUCCESS) return "IFD " + std::to_string(rc);
    return to_hex(Bytes(rx, rx + rx_len));
  }
  std::string send(DWORD lun, const std::string &apdu) { return send(lun, hex(apdu)); }

  // The card's memory; n > 0 keeps its first n bytes.
  Bytes security_memory(size_t n = 0) {
    Bytes m = sim_->with_reader(
        [](ktic::sim::Reader &r) { return dynamic_cast<ktic::sim::SecurityCard &>(*r.card()).memory(); });
    if (n && n < m.size()) m.resize(n);
    return m;
  }

  struct Step {
    const char *apdu;
    const char *reply;
  };
  void run(DWORD lun, std::initializer_list<Step> steps) {
    for (const Step &s : steps) EXPECT_EQ(send(lun, s.apdu), s.reply) << "APDU " << s.apdu;
  }

  testing_support::TempDir dir_;
  std::unique_ptr<ktic::sim::VirtualReader> sim_;
  std::mutex mu_;
  std::set<uint8_t> commands_;
  std::vector<Bytes> requests_;
};

// A T=1 block with NAD 0 and its LRC, as hex.
std::string block(uint8_t pcb, const std::string &inf = "") {
  Bytes b = {0x00, pcb};
  const Bytes i = hex(inf);
  b.push_back(static_cast<uint8_t>(i.size()));
  for (uint8_t v : i) b.push_back(v);
  uint8_t x = 0;
  for (uint8_t v : b) x ^= v;
  b.push_back(x);
  return to_hex(b);
}

std::string expected_hex(const std::string &prefix, int first, int count, const std::string &sw) {
  Bytes b = hex(prefix);
  for (int i = 0; i < count; ++i) b.push_back(static_cast<uint8_t>(first + i));
  const Bytes s = hex(sw);
  b.insert(b.end(), s.begin(), s.end());
  return to_hex(b);
}

TEST_F(Handler, ReaderHasTwoSlotsAndAnswersItsCapabilities) {
  start("cpu", true);
  UCHAR v[8];
  DWORD len = sizeof v;
  ASSERT_EQ(ifd().get_caps(kCard, TAG_IFD_SLOTS_NUMBER, &len, v), IFD_SUCCESS);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(v[0], 2);
  len = sizeof v;
  ASSERT_EQ(ifd().get_caps(kCard, TAG_IFD_SIMULTANEOUS_ACCESS, &len, v), IFD_SUCCESS);
  EXPECT_EQ(v[0], 16);  // as many readers as pcscd keeps
  len = sizeof v;
  ASSERT_EQ(ifd().get_caps(kCard, TAG_IFD_THREAD_SAFE, &len, v), IFD_SUCCESS);
  EXPECT_EQ(v[0], 1);
  len = sizeof v;
  EXPECT_EQ(ifd().get_caps(kCard, 0x7777, &len, v), IFD_ERROR_TAG);
  EXPECT_EQ(ifd().presence(kCard), IFD_ICC_PRESENT);
  EXPECT_EQ(ifd().presence(kSam), IFD_ICC_PRESENT);
  // Another reader number is not this driver's reader.
  EXPECT_EQ(ifd().presence(0x00030000), IFD_COMMUNICATION_ERROR);
}

TEST_F(Handler, CpuCardGivesItsAtrAndItsOwnStatusWords) {
  start("cpu");
  const Bytes atr = power_up(kCard);
  EXPECT_EQ(to_hex(atr), to_hex(ktic::sim::t1_atr("KTIC")));
  UCHAR v[MAX_ATR_SIZE];
  DWORD len = sizeof v;
  ASSERT_EQ(ifd().get_caps(kCard, TAG_IFD_ATR, &len, v), IFD_SUCCESS);
  EXPECT_EQ(to_hex(Bytes(v, v + len)), to_hex(atr));
  EXPECT_EQ(ifd().set_protocol(kCard, SCARD_PROTOCOL_T1, 0, 0, 0, 0), IFD_SUCCESS);
  EXPECT_EQ(ifd().set_protocol(kCard, SCARD_PROTOCOL_T0, 0, 0, 0, 0), IFD_PROTOCOL_NOT_SUPPORTED);

  run(kCard, {
                 {"00 84 00 00 08", "11 22 33 44 55 66 77 88 90 00"},
                 {"00 20 00 00 03 12 34 56", "90 00"},
             });
  // The card's answers as it sent them: the application follows 6Cxx and
  // 61xx itself, as a PC/SC application does with a T=1 card. 45 bytes:
  // Le 00 gives 6C 2D; with Le 2D, the first 32 and 61 0D; GET RESPONSE
  // the rest.
  run(kCard, {
                 {"80 CA 9F 7F 00", "6C 2D"},
                 {"80 CA 9F 7F 2D", expected_hex("", 0xA0, 32, "61 0D").c_str()},
                 {"00 C0 00 00 0D", expected_hex("", 0xC0, 13, "90 00").c_str()},
                 {"00 B0 00 00", "61 20"},  // without Le
                 {"00 C0 00 00 20", expected_hex("", 0, 32, "90 00").c_str()},
                 {"00 B0 00 00 02", "6C 20"},  // a wrong Le
             });
  // APDUs that no block carries are answered by the driver, not sent.
  EXPECT_EQ(send(kCard, "00 84 00"), "67 00");
  EXPECT_EQ(send(kCard, Bytes(247, 0x00)), "67 00");
  EXPECT_EQ(send(kCard, "00 A4 04 00 01 FF"), "6D 00");
}

TEST_F(Handler, SamSocketIsTheSecondSlot) {
  start("4442", true);
  EXPECT_EQ(to_hex(power_up(kSam)), to_hex(ktic::sim::t1_atr("KSAM")));
  EXPECT_EQ(send(kSam, "00 84 00 00 08"), "A1 A2 A3 A4 A5 A6 A7 A8 90 00");
  EXPECT_EQ(send(kSam, "00 A4 00 00 02 3F 00"), "90 00");
  // The card slot is unaffected: the memory card there still answers.
  power_up(kCard);
  EXPECT_EQ(send(kCard, "FF 20 00 00"), "63 C3");
  UCHAR atr[MAX_ATR_SIZE];
  DWORD len = sizeof atr;
  EXPECT_EQ(ifd().power(kSam, IFD_POWER_DOWN, atr, &len), IFD_SUCCESS);
  EXPECT_EQ(send(kSam, "00 84 00 00 08"), "IFD " + std::to_string(IFD_COMMUNICATION_ERROR));
}

TEST_F(Handler, Sle4442ReadWriteBehindItsCode) {
  start("4442");
  const Bytes atr = power_up(kCard);
  EXPECT_EQ(to_hex(atr), "3B 8F 80 01 80 4F 0C A0 00 00 03 06 0F F0 15 00 00 00 00 82");
  const Bytes before = security_memory(256);
  run(kCard, {
                 {"FF D6 00 40 03 01 02 03", "69 82"},  // code not presented
                 {"FF 20 00 00", "63 C3"},              // tries left
                 {"FF 20 00 00 03 11 22 33", "63 C2"},  // a wrong code spends one
                 {"FF 20 00 00 03 FF FF FF", "90 00"},
                 {"FF 20 00 00", "63 C3"},
                 {"FF D6 00 40 03 01 02 03", "90 00"},
                 {"FF B0 00 40 03", "01 02 03 90 00"},
                 {"FF D6 00 FE 03 AA BB CC", "6B 00"},  // past the end: nothing written
                 {"FF B0 01 00 01", "6B 00"},
                 {"FF 30 00 00 04", "00 FF FF FF 90 00"},  // 0..7 protected at the factory
             });
  Bytes want = before;
  want[0x40] = 1, want[0x41] = 2, want[0x42] = 3;
  EXPECT_EQ(to_hex(security_memory(256)), to_hex(want));
  // Le past the end: what the card has, and 62 82.
  EXPECT_EQ(send(kCard, "FF B0 00 FE 04"), to_hex(Bytes{want[0xFE], want[0xFF], 0x62, 0x82}));
  // Le 00 means 256.
  Bytes all = want;
  all.insert(all.end(), {0x90, 0x00});
  EXPECT_EQ(send(kCard, "FF B0 00 00 00"), to_hex(all));
}

TEST_F(Handler, Sle4442WrongCodesLockIt) {
  start("4442");
  power_up(kCard);
  run(kCard, {
                 {"FF 20 00 00 03 00 00 01", "63 C2"},
                 {"FF 20 00 00 03 00 00 02", "63 C1"},
                 {"FF 20 00 00 03 00 00 03", "69 83"},
                 {"FF 20 00 00 03 FF FF FF", "69 83"},
                 {"FF 20 00 00", "69 83"},
                 {"FF D6 00 40 01 00", "69 83"},
             });
}

TEST_F(Handler, Sle4442ChangesItsCodeAndProtectsBytes) {
  start("4442");
  power_up(kCard);
  const Bytes before = security_memory();
  run(kCard, {
                 {"FF 20 00 00 03 FF FF FF", "90 00"},
                 {"FF 24 00 00 03 12 34 56", "90 00"},
             });
  power_up(kCard);  // the card forgets the presented code
  run(kCard, {
                 {"FF 20 00 00 03 FF FF FF", "63 C2"},
                 {"FF 20 00 00 03 12 34 56", "90 00"},
             });
  // Protect 0x10 and 0x11 with the bytes they hold: their bits (byte 2,
  // from the most significant bit) go to 0, and they take no more writes.
  EXPECT_EQ(send(kCard, "FF 32 00 10 02 " + to_hex(Bytes(before.begin() + 0x10, before.begin() + 0x12))), "90 00");
  run(kCard, {
                 {"FF 30 00 00 04", "00 FF 3F FF 90 00"},
                 {"FF D6 00 11 01 00", "69 85"},
                 {"FF 32 00 1F 02 00 00", "6B 00"},  // past the protected area
             });
  EXPECT_EQ(security_memory()[0x11], before[0x11]);
}

// Bad APDUs never reach the card: a status word, and the memory as it was.
TEST_F(Handler, MalformedStorageApdusAreRefused) {
  start("4442");
  power_up(kCard);
  ASSERT_EQ(send(kCard, "FF 20 00 00 03 FF FF FF"), "90 00");
  const Bytes before = security_memory();
  run(kCard, {
                 {"FF B0 00", "67 00"},                // too short
                 {"FF D6 00 40", "67 00"},             // no data
                 {"FF D6 00 40 05 01 02", "67 00"},    // Lc says more than there is
                 {"FF D6 00 40 01 01 02 03", "67 00"}, // more than Lc and an Le
                 {"FF D6 00 40 00", "67 00"},          // Lc 0
                 {"FF B0 00 00 02 01 02", "67 00"},    // READ BINARY with data
                 {"FF 20 00 00 02 FF FF", "67 00"},    // a code of the wrong length
                 {"FF 20 00 01 03 FF FF FF", "6A 86"},
                 {"FF 99 00 00", "6D 00"},
                 {"00 B0 00 00 04", "6E 00"},
                 {"FF 0E 00 00", "6A 81"},             // this card has no erase
                 {"FF A4 00 00 01 77", "6A 80"},       // no such card type
             });
  EXPECT_EQ(send(kCard, Bytes{}), "67 00");
  EXPECT_EQ(to_hex(security_memory()), to_hex(before));
}

TEST_F(Handler, At24c64ReadsAndWritesToItsLastByte) {
  start("24c64", false, ":9600:card=24c64");
  EXPECT_EQ(to_hex(power_up(kCard)), to_hex(ktic::pcsc::storage_card_atr(0x0E, 0xF007)));
  run(kCard, {
                 {"FF D6 1F FC 04 DE AD BE EF", "90 00"},
                 {"FF B0 1F FC 04", "DE AD BE EF 90 00"},
                 {"FF B0 1F FE 04", "BE EF 62 82"},
                 {"FF B0 20 00 01", "6B 00"},
                 {"FF D6 1F FD 04 01 02 03 04", "6B 00"},
                 {"FF 20 00 00", "6A 88"},  // no code on this card
             });
}

TEST_F(Handler, Sle4428ByDetectionAndSle4418ByConfiguration) {
  start("4428");
  EXPECT_EQ(to_hex(power_up(kCard)), to_hex(ktic::pcsc::storage_card_atr(0x10, 0xF01F)));
  run(kCard, {
                 {"FF 20 00 00", "63 C8"},
                 {"FF 20 00 00 02 FF FF", "90 00"},
                 {"FF D6 01 00 02 55 AA", "90 00"},
                 {"FF B0 01 00 02", "55 AA 90 00"},
                 {"FF 30 01 00 02", "FF FF 90 00"},  // FF: writable
                 {"FF 32 01 00 01 55", "90 00"},
                 {"FF 30 01 00 02", "00 FF 90 00"},  // 00: protected
                 {"FF D6 01 00 01 00", "69 85"},
             });
  EXPECT_EQ(security_memory()[0x100], 0x55);
  ifd().close(kCard);
  sim_.reset();

  // Detection does not name an SLE4418: the configuration does.
  start("4418", false, ":9600:card=SLE4418");
  EXPECT_EQ(to_hex(power_up(kCard)), to_hex(ktic::pcsc::storage_card_atr(0x10, 0xF01E)));
  run(kCard, {
                 {"FF D6 00 20 01 42", "90 00"},
                 {"FF B0 00 20 01", "42 90 00"},
                 {"FF 20 00 00 02 FF FF", "6A 88"},
             });
}

TEST_F(Handler, CardTypeSelectedByApduHoldsForLaterPowerUps) {
  start("4442");
  power_up(kCard);
  run(kCard, {{"FF A4 00 00 01 14", "90 00"}, {"FF 20 00 00", "6A 88"}});  // now an SLE4432
  EXPECT_EQ(to_hex(power_up(kCard)), to_hex(ktic::pcsc::storage_card_atr(0x0F, 0xF014)));
  run(kCard, {{"FF A4 00 00 01 00", "90 00"}});  // back to detection at the next power-up
  EXPECT_EQ(to_hex(power_up(kCard)), to_hex(ktic::pcsc::storage_card_atr(0x0F, 0xF015)));
}

TEST_F(Handler, CardPulledOutIsReportedAbsent) {
  start("4442");
  power_up(kCard);
  ASSERT_TRUE(sim_->remove_card());
  EXPECT_EQ(send(kCard, "FF B0 00 00 04"), "IFD " + std::to_string(IFD_ICC_NOT_PRESENT));
  EXPECT_EQ(ifd().presence(kCard), IFD_ICC_NOT_PRESENT);
  power_up(kCard, IFD_ERROR_POWER_ACTION);
  ASSERT_TRUE(sim_->insert_card("4442"));
  EXPECT_EQ(ifd().presence(kCard), IFD_ICC_PRESENT);
  power_up(kCard);
  EXPECT_EQ(send(kCard, "FF 20 00 00"), "63 C3");
}

TEST_F(Handler, SilentReaderIsAbsentWithinOneWait) {
  start("cpu");
  power_up(kCard);
  std::string err;
  ASSERT_TRUE(sim_->add_faults("silence,always", &err)) << err;
  // The card was seen at power-up: polls within a second take its word.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ifd().presence(kCard), IFD_ICC_NOT_PRESENT);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(send(kCard, "00 84 00 00 08"), "IFD " + std::to_string(IFD_COMMUNICATION_ERROR));
}

// Every DEVICENAME the driver cannot take as written is refused, and pcscd's
// log says why: a speed the line would not run at (it used to open at 9600),
// a field given twice (the last one used to win).
// A reader that stops answering while a card is told: no card type is
// guessed from the silence, the power-up fails and the log says why.
TEST_F(Handler, SilentReaderAtPowerUpNamesNoCard) {
  start("24c02");
  std::string err;
  // The status request and the CPU reset are answered, the reads are not.
  ASSERT_TRUE(sim_->add_faults("silence,always,cmd=61", &err)) << err;
  take_log();
  power_up(kCard, IFD_COMMUNICATION_ERROR);
  EXPECT_NE(take_log().find("the reader stopped answering while the card was told"), std::string::npos);
}

TEST_F(Handler, BadDeviceNamesOpenNothingAndSayWhy) {
  start_sim("4442");
  const std::string link = dir_.file("reader");
  struct Case {
    std::string name;
    std::string why;
  };
  const Case cases[] = {
      {"", "no device path"},
      {":9600", "no device path"},
      {link + ":fast", "unknown field: \"fast\""},
      {link + ":1", "not a line speed of the reader: 1 (it takes 9600, 19200, 38400, 57600, 115200)"},
      {link + ":2400", "not a line speed of the reader: 2400"},
      {link + ":99999999999999999999", "not a line speed of the reader"},
      {link + ":9600:9600", "the line speed is given twice"},
      {link + ":card=4442:card=24c64", "card= is given twice"},
      {link + ":9600:card=cpu", "not a memory card this driver knows: cpu"},
      {link + ":card=nonsense", "not a memory card this driver knows: nonsense"},
      {dir_.file("nothing"), "cannot open the reader at " + dir_.file("nothing")},
      {"/" + std::string(60, 'x'), "cannot open the reader at /xxx"},
  };
  take_log();
  for (const Case &c : cases) {
    std::string name = c.name;
    EXPECT_EQ(ifd().create(kCard, name.data()), IFD_COMMUNICATION_ERROR) << name;
    EXPECT_NE(take_log().find(c.why), std::string::npos) << name;
  }
  EXPECT_EQ(ifd().create(kCard, nullptr), IFD_COMMUNICATION_ERROR);
  // The speeds the line runs at, and a card named once, are taken.
  std::string good = link + ":115200:card=SLE4442";
  ASSERT_EQ(ifd().create(kCard, good.data()), IFD_SUCCESS);
  EXPECT_EQ(take_log(), "");
}

// The standard byte of each family's ATR, as the PC/SC list of card
// standards numbers contact memory cards: I2C 0D, extended I2C 0E, 2-wire
// 0F, 3-wire 10; none for the others.
TEST_F(Handler, StorageAtrsCarryTheStandardsNumbers) {
  struct Case {
    const char *card;
    uint8_t standard;
  };
  const Case cases[] = {{"24c01a", 0x0D}, {"24c16", 0x0D}, {"24c32", 0x0E}, {"24c64", 0x0E}, {"4442", 0x0F},
                        {"4432", 0x0F},   {"4428", 0x10},  {"4418", 0x10},  {"4404", 0x00}, {"93c66", 0x00}};
  for (const Case &c : cases) {
    start(c.card, false, std::string(":9600:card=") + c.card);
    const Bytes atr = power_up(kCard);
    ASSERT_EQ(atr.size(), 20u) << c.card;
    EXPECT_EQ(atr[12], c.standard) << c.card;
    uint8_t tck = 0;
    for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
    EXPECT_EQ(tck, 0) << c.card;
    ifd().close(kCard);
    sim_.reset();
  }
}

// Power-up tells the card by reads and answers only: the reader gets no
// request that could change a card, and the card keeps every byte. A card
// reads cannot tell is refused, with the reason in the log.
TEST_F(Handler, PowerUpTellsCardsWithoutWriting) {
  using ktic::Cmd;
  const std::set<uint8_t> reading = {uint8_t(Cmd::Status), uint8_t(Cmd::CpuReset), uint8_t(Cmd::Read),
                                     uint8_t(Cmd::PowerOff), uint8_t(Cmd::PowerOn), uint8_t(Cmd::ReadStatusReg)};
  struct Case {
    const char *card;
    bool filled;       // the card holds data, else it is blank
    uint16_t name;     // the ATR's card name; 0: refused
    const char *why;   // in the log when refused
  };
  const Case cases[] = {
      {"24c01a", true, 0xF001, ""},  {"24c02", true, 0xF002, ""},  {"24c04", false, 0xF003, ""},
      {"24c08", false, 0xF004, ""},  {"24c16", false, 0xF005, ""}, {"24c32", true, 0xF006, ""},
      {"24c64", true, 0xF007, ""},   {"4442", false, 0xF015, ""},  {"4428", false, 0xF01F, ""},
      {"4404", false, 0xF028, ""},   {"4406", false, 0xF029, ""},
      {"24c02", false, 0, "an I2C memory card whose size reads cannot tell"},
      {"24c64", false, 0, "an I2C memory card whose size reads cannot tell"},
      {"93c46", true, 0, "need card= in DEVICENAME"},
  };
  for (const Case &c : cases) {
    start(c.card);
    if (c.filled) fill_card();
    const auto before = card_state();
    take_commands();
    take_log();
    const Bytes atr = power_up(kCard, c.name ? IFD_SUCCESS : IFD_ERROR_POWER_ACTION);
    if (c.name) {
      ASSERT_EQ(atr.size(), 20u) << c.card;
      EXPECT_EQ(atr[13] << 8 | atr[14], c.name) << c.card;
    } else {
      EXPECT_NE(take_log().find(c.why), std::string::npos) << c.card;
    }
    for (uint8_t cmd : take_commands()) EXPECT_TRUE(reading.count(cmd)) << c.card << ": command " << int(cmd);
    EXPECT_TRUE(card_state() == before) << c.card;
    ifd().close(kCard);
    sim_.reset();
  }
}

TEST_F(Handler, AttributesNameTheReaderAndTheSlots) {
  start("4442", true);
  Bytes v;
  auto text = [](const Bytes &b) { return std::string(b.begin(), b.end()); };
  ASSERT_EQ(attribute(kCard, SCARD_ATTR_VENDOR_NAME, v), IFD_SUCCESS);
  EXPECT_EQ(text(v), std::string("ktic", 5));
  ASSERT_EQ(attribute(kCard, SCARD_ATTR_VENDOR_IFD_SERIAL_NO, v), IFD_SUCCESS);
  EXPECT_EQ(text(v), std::string("KTSIM00000000001", 17));
  ASSERT_EQ(attribute(kCard, SCARD_ATTR_VENDOR_IFD_VERSION, v), IFD_SUCCESS);
  ASSERT_EQ(v.size(), 4u);  // a 32-bit value, as PC/SC defines it
  uint32_t version = 0;
  std::memcpy(&version, v.data(), sizeof version);
  EXPECT_EQ(version, 0x01000000u);  // "KTSIM-V1.00A"
  ASSERT_EQ(attribute(kCard, SCARD_ATTR_VENDOR_IFD_TYPE, v), IFD_SUCCESS);
  EXPECT_EQ(text(v), std::string("KTSIM-V1.00A, card slot", 24));
  ASSERT_EQ(attribute(kSam, SCARD_ATTR_VENDOR_IFD_TYPE, v), IFD_SUCCESS);
  EXPECT_EQ(text(v), std::string("KTSIM-V1.00A, SAM socket", 25));

  ASSERT_EQ(attribute(kCard, SCARD_ATTR_ICC_INTERFACE_STATUS, v), IFD_SUCCESS);
  EXPECT_EQ(to_hex(v), "00");
  const Bytes atr = power_up(kCard);
  ASSERT_EQ(attribute(kCard, SCARD_ATTR_ATR_STRING, v), IFD_SUCCESS);
  EXPECT_EQ(to_hex(v), to_hex(atr));
  ASSERT_EQ(attribute(kCard, SCARD_ATTR_ICC_INTERFACE_STATUS, v), IFD_SUCCESS);
  EXPECT_EQ(to_hex(v), "01");
  ASSERT_EQ(attribute(kCard, SCARD_ATTR_ICC_PRESENCE, v), IFD_SUCCESS);
  EXPECT_EQ(to_hex(v), "01");
  ASSERT_TRUE(sim_->remove_card());
  ASSERT_EQ(attribute(kCard, SCARD_ATTR_ICC_PRESENCE, v), IFD_SUCCESS);
  EXPECT_EQ(to_hex(v), "00");
  ASSERT_EQ(attribute(kSam, SCARD_ATTR_ICC_PRESENCE, v), IFD_SUCCESS);
  EXPECT_EQ(to_hex(v), "01");

  UCHAR small[3];
  DWORD len = sizeof small;
  EXPECT_EQ(ifd().get_caps(kCard, SCARD_ATTR_VENDOR_NAME, &len, small), IFD_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(attribute(kCard, SCARD_ATTR_CHANNEL_ID, v), IFD_ERROR_TAG);
}

// The beep and the eject as vendor control codes, listed as features.
TEST_F(Handler, ControlListsAndRunsBeepAndEject) {
  start("4442");
  EXPECT_EQ(control(CM_IOCTL_GET_FEATURE_REQUEST, {}), "80 04 42 00 0D AC 81 04 42 00 0D AD");
  EXPECT_EQ(control(SCARD_CTL_CODE(3500), {}), "");
  EXPECT_EQ(control(SCARD_CTL_CODE(3500), {0x05}), "");
  EXPECT_EQ(control(SCARD_CTL_CODE(3500), {0x05, 0x06}), "IFD " + std::to_string(IFD_COMMUNICATION_ERROR));
  EXPECT_EQ(control(SCARD_CTL_CODE(3501), {0x01}), "IFD " + std::to_string(IFD_COMMUNICATION_ERROR));
  EXPECT_TRUE(sim_->with_reader([](ktic::sim::Reader &r) { return r.has_card(); }));
  EXPECT_EQ(control(SCARD_CTL_CODE(3501), {}), "");
  EXPECT_FALSE(sim_->with_reader([](ktic::sim::Reader &r) { return r.has_card(); }));
  EXPECT_EQ(control(SCARD_CTL_CODE(1), {}), "IFD " + std::to_string(IFD_ERROR_NOT_SUPPORTED));
  UCHAR out[4];
  DWORD got = 0;
  EXPECT_EQ(ifd().control(kCard, CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, out, sizeof out, &got),
            IFD_ERROR_INSUFFICIENT_BUFFER);
}

// A reader that went away (here: the virtual reader restarted, as a power
// cycle or a replugged adapter does) leaves both slots empty, and is picked
// up again once it answers.
TEST_F(Handler, ReaderThatWentAwayIsPickedUpAgain) {
  start("4442", true);
  power_up(kCard);
  sim_.reset();
  take_log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past what power-up saw
  EXPECT_EQ(ifd().presence(kCard), IFD_ICC_NOT_PRESENT);
  EXPECT_EQ(ifd().presence(kSam), IFD_ICC_NOT_PRESENT);
  EXPECT_NE(take_log().find("does not answer"), std::string::npos);
  EXPECT_EQ(send(kCard, "FF 20 00 00"), "IFD " + std::to_string(IFD_COMMUNICATION_ERROR));
  power_up(kCard, IFD_ERROR_POWER_ACTION);

  start_sim("24c16", true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ifd().presence(kCard) != IFD_ICC_PRESENT && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(ifd().presence(kCard), IFD_ICC_PRESENT);
  EXPECT_NE(take_log().find("answers again"), std::string::npos);
  EXPECT_EQ(to_hex(power_up(kCard)), to_hex(ktic::pcsc::storage_card_atr(0x0D, 0xF005)));
  EXPECT_EQ(ifd().presence(kSam), IFD_ICC_PRESENT);
}

// A reset owns the block protocol's state: an odd number of APDUs, a reset
// (as SCardReconnect with SCARD_RESET_CARD makes one), and the next APDU
// goes out with N(S) 0 and the IFSD told again; the card and the SAM alike.
TEST_F(Handler, ResetAfterAnOddNumberOfApdusStartsTheBlocksAfresh) {
  start("cpu", true);
  const std::string get = "00 84 00 00 08";
  const std::string ifs = block(0xC1, "FB");
  struct Target {
    DWORD lun;
    uint8_t target;
    const char *reply;
  } targets[] = {{kCard, 0x20, "11 22 33 44 55 66 77 88 90 00"}, {kSam, 0x21, "A1 A2 A3 A4 A5 A6 A7 A8 90 00"}};
  for (const Target &t : targets) {
    power_up(t.lun);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send(t.lun, get), t.reply) << i;
    UCHAR atr[MAX_ATR_SIZE];
    DWORD len = sizeof atr;
    ASSERT_EQ(ifd().power(t.lun, IFD_RESET, atr, &len), IFD_SUCCESS);
    EXPECT_EQ(send(t.lun, get), t.reply);
    EXPECT_EQ(take_blocks(t.target),
              (std::vector<std::string>{"reset", ifs, block(0x00, get), block(0x40, get), block(0x00, get), "reset",
                                        ifs, block(0x00, get)}))
        << int(t.target);
  }
}

// A card whose answer to reset announces IFSC 1 gets every APDU in blocks
// of one byte, chained.
TEST_F(Handler, CardWithIfscOneGetsBlocksOfOneByte) {
  start("cpu");
  sim_->with_reader([](ktic::sim::Reader &r) {
    auto &card = dynamic_cast<ktic::sim::CpuCard &>(*r.card()).card();
    ktic::sim::Script s = card.script();
    s.atr = ktic::sim::t1_atr("KTIC", 1);
    card.set_script(s);
  });
  EXPECT_EQ(to_hex(power_up(kCard)), to_hex(ktic::sim::t1_atr("KTIC", 1)));
  take_blocks(0x20);
  EXPECT_EQ(send(kCard, "00 20 00 00 03 12 34 56"), "90 00");
  EXPECT_EQ(send(kCard, "00 84 00 00 08"), "11 22 33 44 55 66 77 88 90 00");
  const std::vector<std::string> blocks = take_blocks(0x20);
  ASSERT_EQ(blocks.size(), 1u + 8 + 5) << ::testing::PrintToString(blocks);  // IFS, then a block a byte
  EXPECT_EQ(blocks[0], block(0xC1, "FB"));
  // The first APDU: I(0,M) 00, the card's R(1), I(1,M) 20, ...
  EXPECT_EQ(blocks[1], block(0x20, "00"));
  EXPECT_EQ(blocks[2], block(0x60, "20"));
  EXPECT_EQ(blocks[8], block(0x40, "56"));  // its last byte, unchained
}

// Two readers of one pcscd, each on its own line and reader object: calls
// on both from several threads at once, every answer right; closing one
// leaves the other as it was.
TEST_F(Handler, ReadersSideBySideEachOnItsOwnObject) {
  constexpr DWORD kCard2 = 0x00030000;
  start("cpu", true);
  ktic::sim::Options o;
  o.link = dir_.file("reader2");
  o.card = "cpu";
  ktic::sim::VirtualReader second(o);
  std::string err;
  ASSERT_TRUE(second.start(&err)) << err;
  second.with_reader([](ktic::sim::Reader &r) { r.insert_sam(ktic::sim::make_sam("default", nullptr)); });
  std::string name = dir_.file("reader2") + ":9600";
  ASSERT_EQ(ifd().create(kCard2, name.data()), IFD_SUCCESS);
  const DWORD luns[] = {kCard, kSam, kCard2, kCard2 | 1};
  for (DWORD lun : luns) power_up(lun);
  std::vector<std::thread> threads;
  std::vector<std::string> failures[4];
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const bool sam = luns[t] & 1;
      const std::string want = sam ? "A1 A2 A3 A4 A5 A6 A7 A8 90 00" : "11 22 33 44 55 66 77 88 90 00";
      for (int i = 0; i < 41; ++i) {
        const std::string got = send(luns[t], "00 84 00 00 08");
        if (got != want) failures[t].push_back(std::to_string(i) + ": " + got);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(failures[t].empty()) << t << " " << failures[t].front();
  ifd().close(kCard2);
  EXPECT_EQ(ifd().presence(kCard2), IFD_COMMUNICATION_ERROR);
  EXPECT_EQ(send(kCard, "00 84 00 00 08"), "11 22 33 44 55 66 77 88 90 00");
}

}  // namespace
}  // namespace pcsctest
