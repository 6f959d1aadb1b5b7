// The driver in Debian's pcscd, reached by PC/SC applications: pyscard and
// pcsc_scan against the virtual reader in this process. pcscd 1.9 keeps its
// socket at a fixed path, so it runs in a mount namespace of its own where a
// directory of the test stands at that path; the clients find the socket
// there through PCSCLITE_CSOCK_NAME. Skipped when pcscd, pyscard or
// namespaces are not to be had.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "atr.h"
#include "cards/cpu_card.h"
#include "cards/sam.h"
#include "cards/security_model.h"
#include "ifd_module.h"
#include "server.h"
#include "support/private_pcscd.h"
#include "support/temp_dir.h"

namespace pcsctest {
namespace {

using testing_support::Child;
using testing_support::PrivatePcscd;

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kPcscScan[] = "/usr/bin/pcsc_scan";

std::string run(const std::string &cmd, int *status = nullptr) { return testing_support::run_shell(cmd, status); }
bool exists(const std::string &path) { return testing_support::path_exists(path); }
std::string read_file(const std::string &path) { return testing_support::file_text(path); }
template <class Cond>
bool wait_for(Cond cond, int ms) {
  return testing_support::wait_until(cond, ms);
}

class Pcscd : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef KTIC_MODULE_SANITIZED
    GTEST_SKIP() << "the driver is built with the sanitizers, which pcscd cannot load";
#endif
    if (const std::string why = testing_support::private_pcscd_missing(); !why.empty()) GTEST_SKIP() << why;
    if (run(std::string(kPython) + " -c 'import smartcard' 2>/dev/null && echo yes") != "yes\n")
      GTEST_SKIP() << "pyscard is not installed (Debian: apt-get install python3-pyscard)";
  }
  void TearDown() override {
    pcscd_.stop();
    sim_.reset();
    more_.clear();
  }

  // A virtual reader with this card (and a SAM) at the link.
  static std::unique_ptr<ktic::sim::VirtualReader> make_sim(const std::string &link, const std::string &card) {
    ktic::sim::Options o;
    o.link = link;
    o.card = card;
    auto sim = std::make_unique<ktic::sim::VirtualReader>(o);
    std::string err;
    EXPECT_TRUE(sim->start(&err)) << err;
    sim->with_reader([](ktic::sim::Reader &r) { r.insert_sam(ktic::sim::make_sam("default", nullptr)); });
    return sim;
  }
  void start_sim(const std::string &card) { sim_ = make_sim(dir_.file("reader"), card); }

  void start(const std::string &card, const std::string &fields = ":9600") {
    start_sim(card);
    launch_one(fields);
  }
  // pcscd with sim_ as its one reader.
  void launch_one(const std::string &fields = ":9600") {
    launch("FRIENDLYNAME \"ktic\"\nDEVICENAME " + dir_.file("reader") + fields + "\nLIBPATH " KTIC_IFD_MODULE "\n",
           1);
  }

  // n readers in one pcscd, each a virtual reader of its own with this card
  // (the first one is sim_), named "ktic 0" to "ktic n-1".
  void start_many(int n, const std::string &card) {
    std::string conf;
    for (int i = 0; i < n; ++i) {
      const std::string link = dir_.file("reader" + std::to_string(i));
      if (i == 0)
        sim_ = make_sim(link, card);
      else
        more_.push_back(make_sim(link, card));
      conf += "FRIENDLYNAME \"ktic " + std::to_string(i) + "\"\nDEVICENAME " + link + ":9600\nLIBPATH " KTIC_IFD_MODULE
              "\n\n";
    }
    launch(conf, n);
  }

  // pcscd with this reader.conf, once it lists the readers' 2 * n slots.
  void launch(const std::string &reader_conf, int n) {
    const std::string conf = dir_.write("reader.conf", reader_conf);
    ASSERT_TRUE(pcscd_.start(conf, run_dir(), dir_.file("pcscd.log"))) << read_file(dir_.file("pcscd.log"));
    // The readers are there once pcscd has loaded the driver and opened them.
    auto slots = [&] {
      const std::string r = client("readers");
      return static_cast<int>(std::count(r.begin(), r.end(), '\n'));
    };
    ASSERT_TRUE(wait_for([&] { return slots() == 2 * n; }, 20000)) << read_file(dir_.file("pcscd.log"));
  }

  std::string run_dir() const { return dir_.file("run"); }
  std::string socket() const { return pcscd_.socket(); }
  std::string env() const { return "PCSCLITE_CSOCK_NAME=" + socket() + " "; }

  // The client's output; every run bounded.
  std::string client(const std::string &args) {
    return run("timeout 60 env " + env() + kPython + " " KTIC_PCSC_CLIENT " " + args + " 2>&1");
  }

  Bytes security_memory() {
    return sim_->with_reader(
        [](ktic::sim::Reader &r) { return dynamic_cast<ktic::sim::SecurityCard &>(*r.card()).memory(); });
  }

  testing_support::TempDir dir_;
  std::unique_ptr<ktic::sim::VirtualReader> sim_;
  std::vector<std::unique_ptr<ktic::sim::VirtualReader>> more_;
  PrivatePcscd pcscd_;
};

TEST_F(Pcscd, PyscardTalksToTheCpuCardAndTheSam) {
  start("cpu");
  EXPECT_EQ(client("readers"), "ktic 00 00\nktic 00 01\n");
  EXPECT_EQ(client("apdu 0 0084000008 0020000003123456"),
            "ATR " + to_hex(ktic::sim::t1_atr("KTIC")) + "\n11 22 33 44 55 66 77 88 90 00\n90 00\n");
  EXPECT_EQ(client("apdu 1 0084000008"),
            "ATR " + to_hex(ktic::sim::t1_atr("KSAM")) + "\nA1 A2 A3 A4 A5 A6 A7 A8 90 00\n");
}

// 500 APDUs in a row on one connection, no reset between them, against
// the strict virtual card: every answer right (each block's N(S) in turn),
// and each as the card sent it.
TEST_F(Pcscd, FiveHundredApdusInARow) {
  start("cpu");
  EXPECT_EQ(client("repeat 0 100 0084000008 0020000003123456 00A40000023F00 80CA9F7F2D 00EE0000"),
            "100 x 0020000003123456 -> 90 00\n"
            "100 x 0084000008 -> 11 22 33 44 55 66 77 88 90 00\n"
            "100 x 00A40000023F00 -> 61 0C\n"
            "100 x 00EE0000 -> 6D 00\n"
            "100 x 80CA9F7F2D -> A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB "
            "BC BD BE BF 61 0D\n");
}

// 6Cxx and 61xx reach the application as the card sent them; the
// application asks again and gets the rest with GET RESPONSE, as it would
// of any T=1 card.
TEST_F(Pcscd, StatusWordsReachTheApplicationAsTheCardSentThem) {
  start("cpu");
  EXPECT_EQ(client("apdu 0 80CA9F7F00 80CA9F7F2D 00C000000D 00B00000 00C0000020"),
            "ATR " + to_hex(ktic::sim::t1_atr("KTIC")) +
                "\n6C 2D\n"
                "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF 61 0D\n"
                "C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC 90 00\n"
                "61 20\n"
                "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 90 00\n");
}

// Connections that send an odd number of APDUs, reconnect with a reset and
// send them again, then leave with a reset: every answer right on every
// connection (the card's block numbers start at 0 after each reset), on
// the card and on the SAM.
TEST_F(Pcscd, ResetsAfterOddApduCountsKeepEveryAnswer) {
  start("cpu");
  EXPECT_EQ(client("resets 0 6 0084000008 0020000003123456 00EE0000"),
            "12 x 0020000003123456 -> 90 00\n"
            "12 x 0084000008 -> 11 22 33 44 55 66 77 88 90 00\n"
            "12 x 00EE0000 -> 6D 00\n");
  EXPECT_EQ(client("resets 1 5 0084000008"), "10 x 0084000008 -> A1 A2 A3 A4 A5 A6 A7 A8 90 00\n");
}

// A card that announces IFSC 1 in its answer to reset: every APDU reaches
// it in blocks of one byte, and every answer comes back.
TEST_F(Pcscd, CardWithIfscOneAnswersEveryApdu) {
  start_sim("cpu");
  sim_->with_reader([](ktic::sim::Reader &r) {
    auto &card = dynamic_cast<ktic::sim::CpuCard &>(*r.card()).card();
    ktic::sim::Script s = card.script();
    s.atr = ktic::sim::t1_atr("KTIC", 1);
    card.set_script(s);
  });
  launch_one();
  EXPECT_EQ(client("resets 0 3 0020000003123456 0084000008 00A40000023F00"),
            "6 x 0020000003123456 -> 90 00\n"
            "6 x 0084000008 -> 11 22 33 44 55 66 77 88 90 00\n"
            "6 x 00A40000023F00 -> 61 0C\n");
}

// Four readers in one pcscd, each its own virtual reader: pyscard works on
// all four from four threads at once, with resets between the rounds, and
// every answer is right.
TEST_F(Pcscd, FourReadersFromFourThreads) {
  start_many(4, "cpu");
  const std::string out = client("threads 30 0084000008 0020000003123456 00EE0000");
  std::string want;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "ktic " + std::to_string(i) + " " + (i < 16 ? "0" : "") + std::to_string(i) + " 00";
    want += name + ": 30 x 0020000003123456 -> 90 00\n" + name +
            ": 30 x 0084000008 -> 11 22 33 44 55 66 77 88 90 00\n" + name + ": 30 x 00EE0000 -> 6D 00\n";
  }
  EXPECT_EQ(out, want) << read_file(dir_.file("pcscd.log"));
}

TEST_F(Pcscd, PyscardWritesAnSle4442BehindItsCode) {
  start("4442");
  EXPECT_EQ(client("apdu 0 FF20000003010203 FF20000003FFFFFF FFD6008004CAFEF00D FFB0008004"),
            "ATR 3B 8F 80 01 80 4F 0C A0 00 00 03 06 0F F0 15 00 00 00 00 82\n63 C2\n90 00\n90 00\n"
            "CA FE F0 0D 90 00\n");
  const Bytes mem = security_memory();
  EXPECT_EQ(to_hex(Bytes(mem.begin() + 0x7E, mem.begin() + 0x86)), "FF FF CA FE F0 0D FF FF");
}

TEST_F(Pcscd, PyscardWritesAnAt24c64AndAnSle4428) {
  start("24c64", ":9600:card=24c64");
  EXPECT_EQ(client("apdu 0 FFD61FFE020102 FFB01FFE00"),
            "ATR " + to_hex(ktic::pcsc::storage_card_atr(0x0E, 0xF007)) + "\n90 00\n01 02 62 82\n");
  const Bytes mem = sim_->with_reader([](ktic::sim::Reader &r) { return r.card()->save().at("memory"); });
  ASSERT_EQ(mem.size(), 8192u);
  EXPECT_EQ(to_hex(Bytes(mem.end() - 3, mem.end())), "FF 01 02");
  TearDown();

  start("4428");
  EXPECT_EQ(client("apdu 0 FF2000000201FF FF20000002FFFF FFD6020003112233"),
            "ATR " + to_hex(ktic::pcsc::storage_card_atr(0x10, 0xF01F)) + "\n63 C7\n90 00\n90 00\n");
  const Bytes mem4428 = security_memory();
  EXPECT_EQ(to_hex(Bytes(mem4428.begin() + 0x1FF, mem4428.begin() + 0x204)), "FF 11 22 33 FF");
}

TEST_F(Pcscd, PcscScanSeesTheCardGoAndComeBack) {
  if (!exists(kPcscScan)) GTEST_SKIP() << "pcsc_scan is not installed (Debian: apt-get install pcsc-tools)";
  start("24c64", ":card=24c64");
  const std::string log = dir_.file("scan.log");
  Child scan;
  ASSERT_TRUE(scan.start("exec env " + env() + "timeout 60 " + kPcscScan + " -n", log));
  const std::string atr = to_hex(ktic::pcsc::storage_card_atr(0x0E, 0xF007));
  ASSERT_TRUE(wait_for([&] { return read_file(log).find(atr) != std::string::npos; }, 20000)) << read_file(log);
  ASSERT_TRUE(sim_->remove_card());
  ASSERT_TRUE(wait_for([&] { return read_file(log).find("Card removed") != std::string::npos; }, 20000))
      << read_file(log);
  const size_t removed_at = read_file(log).find("Card removed");
  ASSERT_TRUE(sim_->insert_card("24c64"));
  ASSERT_TRUE(wait_for([&] { return read_file(log).find(atr, removed_at) != std::string::npos; }, 20000))
      << read_file(log);
  scan.stop();
  EXPECT_NE(read_file(log).find("ktic 00 00"), std::string::npos);
}

// The reader restarted under pcscd (as a reader switched off and on, or an
// adapter pulled and put back): the slot is empty while it is away, and
// the card is there again once it answers, without a restart of pcscd.
// The reader comes back as the ktic-sim program, then goes away again.
TEST_F(Pcscd, ReaderRestartedIsPickedUpAgain) {
  start("4442");
  const std::string sle4442 = "ATR " + to_hex(ktic::pcsc::storage_card_atr(0x0F, 0xF015));
  EXPECT_EQ(client("apdu 0 FF200000"), sle4442 + "\n63 C3\n");
  sim_.reset();
  ASSERT_TRUE(wait_for([&] { return client("present 0") == "absent\n"; }, 20000));

  Child sim;
  ASSERT_TRUE(sim.start(std::string("exec " KTIC_SIM_EXE " --card 4442 --link ") + dir_.file("reader"),
                        dir_.file("sim.log")));
  ASSERT_TRUE(wait_for([&] { return client("present 0") == "present\n"; }, 20000))
      << read_file(dir_.file("pcscd.log"));
  EXPECT_EQ(client("apdu 0 FF200000"), sle4442 + "\n63 C3\n");
  const std::string log = read_file(dir_.file("pcscd.log"));
  EXPECT_NE(log.find("does not answer"), std::string::npos);
  EXPECT_NE(log.find("answers again"), std::string::npos);

  sim.stop();
  EXPECT_TRUE(wait_for([&] { return client("present 0") == "absent\n"; }, 20000));
}

// What an application reads with SCardGetAttrib through pcscd.
TEST_F(Pcscd, AttributesReachTheApplication) {
  start("4442");
  EXPECT_EQ(client("attrib 0"), "vendor ktic\nserial KTSIM00000000001\ntype KTSIM-V1.00A, card slot\n");
  EXPECT_EQ(client("attrib 1"), "vendor ktic\nserial KTSIM00000000001\ntype KTSIM-V1.00A, SAM socket\n");
}

}  // namespace
}  // namespace pcsctest
