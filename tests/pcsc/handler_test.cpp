// The driver's entry points called directly, as pcscd calls them, against
// the virtual reader in this process: the exact APDUs and status words.
#include <chrono>
#include <memory>
#include <string>

#include "atr.h"
#include "cards/cpu_card.h"
#include "cards/sam.h"
#include "cards/security_model.h"
#include "ifd_module.h"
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
    ktic::sim::Options o;
    o.link = dir_.file("reader");
    o.card = card;
    sim_ = std::make_unique<ktic::sim::VirtualReader>(o);
    std::string err;
    ASSERT_TRUE(sim_->start(&err)) << err;
    if (sam) sim_->with_reader([](ktic::sim::Reader &r) { r.insert_sam(ktic::sim::make_sam("default", nullptr)); });
    std::string name = o.link + suffix;
    ASSERT_EQ(ifd().create(kCard, name.data()), IFD_SUCCESS);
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
};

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
  EXPECT_EQ(v[0], 1);
  len = sizeof v;
  EXPECT_EQ(ifd().get_caps(kCard, 0x7777, &len, v), IFD_ERROR_TAG);
  EXPECT_EQ(ifd().presence(kCard), IFD_ICC_PRESENT);
  EXPECT_EQ(ifd().presence(kSam), IFD_ICC_PRESENT);
  // Another reader number is not this driver's reader.
  EXPECT_EQ(ifd().presence(0x00030000), IFD_COMMUNICATION_ERROR);
}

TEST_F(Handler, CpuCardGivesItsAtrAndApdusWithFollowUps) {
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
  // 45 bytes: asked with Le 00 (6C 2D, sent again), then 61 0D and GET
  // RESPONSE: the application sees one answer.
  EXPECT_EQ(send(kCard, "80 CA 9F 7F 00"), expected_hex("", 0xA0, 45, "90 00"));
  // Without Le: 61 20 and GET RESPONSE; a wrong Le: 6C 20, sent again.
  EXPECT_EQ(send(kCard, "00 B0 00 00"), expected_hex("", 0, 32, "90 00"));
  EXPECT_EQ(send(kCard, "00 B0 00 00 02"), expected_hex("", 0, 32, "90 00"));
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
  EXPECT_EQ(to_hex(atr), to_hex(ktic::pcsc::storage_card_atr(0x0E, 0xF015)));
  EXPECT_EQ(to_hex(atr), "3B 8F 80 01 80 4F 0C A0 00 00 03 06 0E F0 15 00 00 00 00 83");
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
  start("24c64");
  EXPECT_EQ(to_hex(power_up(kCard)), to_hex(ktic::pcsc::storage_card_atr(0x0D, 0xF007)));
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
  EXPECT_EQ(to_hex(power_up(kCard)), to_hex(ktic::pcsc::storage_card_atr(0x0F, 0xF01F)));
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
  EXPECT_EQ(to_hex(power_up(kCard)), to_hex(ktic::pcsc::storage_card_atr(0x0F, 0xF01E)));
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
  EXPECT_EQ(to_hex(power_up(kCard)), to_hex(ktic::pcsc::storage_card_atr(0x0E, 0xF014)));
  run(kCard, {{"FF A4 00 00 01 00", "90 00"}});  // back to detection at the next power-up
  EXPECT_EQ(to_hex(power_up(kCard)), to_hex(ktic::pcsc::storage_card_atr(0x0E, 0xF015)));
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
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ifd().presence(kCard), IFD_ICC_NOT_PRESENT);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(send(kCard, "00 84 00 00 08"), "IFD " + std::to_string(IFD_COMMUNICATION_ERROR));
}

TEST_F(Handler, BadDeviceNamesOpenNothing) {
  ktic::sim::Options o;
  o.link = dir_.file("reader");
  sim_ = std::make_unique<ktic::sim::VirtualReader>(o);
  std::string err;
  ASSERT_TRUE(sim_->start(&err)) << err;
  for (std::string name : {std::string(""), std::string(":9600"), o.link + ":fast", o.link + ":9600:card=cpu",
                           o.link + ":card=nonsense", o.link + ":9600:9600", dir_.file("nothing"),
                           "/" + std::string(60, 'x')}) {
    EXPECT_EQ(ifd().create(kCard, name.data()), IFD_COMMUNICATION_ERROR) << name;
  }
  EXPECT_EQ(ifd().create(kCard, nullptr), IFD_COMMUNICATION_ERROR);
}

}  // namespace
}  // namespace pcsctest
