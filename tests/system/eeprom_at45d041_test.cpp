// The AT45D041 flash card end to end against the virtual reader: transfers
// across page ends, the presence check, the status register and its busy
// bit, writes cut by a fault, and the card's pages kept across a restart.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "eeprom_sys.h"

using namespace systest;

namespace {

constexpr size_t kPage = 264;

class At45System : public EepromSystem {
 protected:
  void SetUp() override {
    EepromSystem::SetUp();
    insert("at45d041");
  }
  bool keep_state() const override { return keeps_; }
  bool keeps_ = false;
  // The card's bytes from (page, offset), rebuilt from its kept pages.
  Bytes flash(size_t page, size_t offset, size_t n) {
    Bytes all(2048 * kPage, 0xFF);
    const Bytes pages = card_state()["pages"];
    for (size_t at = 0; at + 2 + kPage <= pages.size(); at += 2 + kPage) {
      const size_t pg = size_t(pages[at]) << 8 | pages[at + 1];
      std::copy(pages.begin() + long(at + 2), pages.begin() + long(at + 2 + kPage), all.begin() + long(pg * kPage));
    }
    const size_t from = page * kPage + offset;
    return Bytes(all.begin() + long(from), all.begin() + long(from + n));
  }
};

TEST_F(At45System, TransfersRunAcrossPageEnds) {
  struct {
    int page, offset, len;
  } rows[] = {{5, 200, 300}, {9, 0, 264}, {2046, 120, 408}, {2047, 263, 1}, {100, 1, 1000}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::to_string(r.page) + "/" + std::to_string(r.offset));
    const Bytes data = pattern(size_t(r.len), 7, unsigned(r.page));
    ASSERT_EQ(swr_45d041(fd_, kt_int(r.page), kt_int(r.offset), kt_int(r.len), data.data()), 0);
    EXPECT_EQ(flash(size_t(r.page), size_t(r.offset), size_t(r.len)), data);
    Bytes back(size_t(r.len) + 1, 0xEE);
    ASSERT_EQ(srd_45d041(fd_, kt_int(r.page), kt_int(r.offset), kt_int(r.len), back.data()), 0);
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data);
    EXPECT_EQ(back.back(), 0xEE);
  }
  // Neighbours of a write are untouched.
  EXPECT_EQ(flash(5, 199, 1), Bytes{0xFF});
}

TEST_F(At45System, StatusAndPresence) {
  unsigned char s = 0;
  ASSERT_EQ(rdstrg_45d041(fd_, &s), 0);
  EXPECT_EQ(s, 0x9C);  // ready, density 0111
  EXPECT_EQ(chk_45d041(fd_), 0);

  // No card, or a card that is no flash: reads and writes move nothing.
  unsigned char buf[8];
  const Bytes data(8, 0x42);
  for (const char *other : {"none", "at24c64", "at93c66"}) {
    SCOPED_TRACE(other);
    insert(other);
    EXPECT_NE(chk_45d041(fd_), 0);
    EXPECT_EQ(srd_45d041(fd_, 0, 0, 8, buf), KT_ERR_LEAD);
    EXPECT_EQ(swr_45d041(fd_, 0, 0, 8, data.data()), KT_ERR_SEND);
  }
  insert("at24c64");
  EXPECT_EQ(chk_45d041(fd_), KT_ERR_BCC);  // status 0xFF three times
  insert("none");
  EXPECT_EQ(chk_45d041(fd_), -0x86);  // the empty slot's code passes through
  insert("at45d041");
  EXPECT_EQ(flash(0, 0, 8), Bytes(8, 0xFF));
}

// The chip is busy for a while after each page program: a status read then
// shows bit 7 clear, and the reader holds the next transfer until it is done.
TEST_F(At45System, BusyAfterProgrammingThenReady) {
  auto ask = [&](ktic::Request req) { return sim().with_reader([&](ktic::sim::Reader &r) { return r.handle(req); }); };
  const ktic::Request status(ktic::Cmd::ReadStatusReg, ktic::CardType::At45d041);
  ktic::Request write(ktic::Cmd::Write, ktic::CardType::At45d041, 3u << 16 | 7);
  write.add(0x33);
  ASSERT_EQ(ask(write).status, 0);
  EXPECT_EQ(ask(status).data, Bytes{0x1C});
  const auto t0 = std::chrono::steady_clock::now();
  const ktic::sim::Reply read = ask(ktic::Request::read(ktic::Cmd::Read, ktic::CardType::At45d041, 3u << 16 | 7, 1));
  EXPECT_EQ(read.data, Bytes{0x33});
  EXPECT_EQ(ask(status).data, Bytes{0x9C});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

TEST_F(At45System, WriteRefusedMidwayKeepsTheBlocksBefore) {
  ASSERT_TRUE(sim().add_faults("status=0x85,cmd=60,skip=1"));
  const Bytes data = pattern(400, 5);
  EXPECT_EQ(swr_45d041(fd_, 10, 0, 400, data.data()), -0x85);
  EXPECT_EQ(flash(10, 0, 144), Bytes(data.begin(), data.begin() + 144));
  EXPECT_EQ(flash(10, 144, 256), Bytes(256, 0xFF));
}

class At45Kept : public At45System {
 protected:
  At45Kept() { keeps_ = true; }
};

TEST_F(At45Kept, PagesKeptAcrossARestartInAStateOfWrittenPagesOnly) {
  const Bytes data = pattern(600, 3);
  ASSERT_EQ(swr_45d041(fd_, 700, 50, 600, data.data()), 0);
  EXPECT_EQ(card_state()["pages"].size(), 3 * (2 + kPage));  // pages 700, 701, 702
  close();
  restart();
  ASSERT_GT(open(), 0);
  Bytes back(600);
  ASSERT_EQ(srd_45d041(fd_, 700, 50, 600, back.data()), 0);
  EXPECT_EQ(back, data);
  struct stat st;
  ASSERT_EQ(::stat(state_path().c_str(), &st), 0);
  EXPECT_LT(st.st_size, 8000) << "the state file keeps the written pages only";
}

TEST_F(At45System, StoredPagesThatDoNotFitAreRefused) {
  const Bytes buffer(kPage, 0xFF);
  Bytes page(2 + kPage, 0x00);
  page[0] = 0x08;  // page 2048: past the last
  const Bytes twice(2 * (2 + kPage), 0x00);  // page 0 twice
  for (const Bytes &pages : {page, twice, Bytes(5, 0)}) {
    const bool taken = sim().with_reader([&](ktic::sim::Reader &r) {
      return r.card()->load({{"pages", pages}, {"buffer1", buffer}, {"buffer2", buffer}});
    });
    EXPECT_FALSE(taken);
  }
}

#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
TEST_F(At45System, WindowsPageTransfers) {
  const Bytes data = pattern(700, 9);
  ASSERT_EQ(write_45(fd_, 20, 10, 700, data.data()), 0);
  EXPECT_EQ(flash(20, 10, 700), data);
  Bytes back(700);
  ASSERT_EQ(read_45(fd_, 20, 10, 700, back.data()), 0);
  EXPECT_EQ(back, data);
}
#endif

}  // namespace
