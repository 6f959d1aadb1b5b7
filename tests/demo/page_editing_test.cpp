// The memory-card page's editing without a reader: nibble, character and
// bit entry, the change list and its limits, locked zones, zone names,
// paging and the page clipboard.
#include <gtest/gtest.h>

#include <memory>

#include "grid_text.h"
#include "page_model.h"
#include "recorder.h"
#include "support/temp_dir.h"

namespace demo {
namespace {

using Lines = std::vector<std::string>;
using Runs = std::vector<Run>;

const CardRow &row_of(Family f, int index) {
  const CardRow *r = card_row({f, index});
  EXPECT_NE(r, nullptr);
  return *r;
}
const CardRow &atmel(const char *name) {
  for (int i = 0; i < int(std::size(kAtmelCards)); ++i)
    if (std::string(name) == kAtmelCards[i]) return row_of(Family::Atmel, i);
  throw std::logic_error(name);
}
const CardRow &siemens(const char *name) {
  for (int i = 0; i < int(std::size(kSiemensCards)); ++i)
    if (std::string(name) == kSiemensCards[i]) return row_of(Family::Siemens, i);
  throw std::logic_error(name);
}

class PageEditing : public ::testing::Test {
 protected:
  PageModel &open(const CardRow &row) {
    page_ = std::make_unique<PageModel>(row, demo_, rec_);
    return *page_;
  }
  // Puts the cursor on a card address.
  void go(unsigned addr, Area area = Area::Hex) {
    page_->set_page_index(addr / page_->page_length());
    ASSERT_TRUE(page_->click(addr % page_->page_length(), area));
  }
  void type(const std::string &keys) {
    for (char c : keys) page_->key(c);
  }

  testing_support::TempDir dir_;
  Recorder rec_;
  Demo demo_{rec_, dir_.path()};
  std::unique_ptr<PageModel> page_;
};

TEST_F(PageEditing, NibblesMakeBytesAndRunsGrowOrOpen) {
  PageModel &p = open(atmel("AT24C02"));
  EXPECT_EQ(p.byte(0), 0xFF);  // a page opens on 0xFF
  type("1");
  EXPECT_EQ(p.byte(0), 0x1F);
  EXPECT_EQ(p.nibble(), 1u);
  type("2");
  EXPECT_EQ(p.byte(0), 0x12);
  EXPECT_EQ(p.runs(), (Runs{{0, 1}}));
  EXPECT_EQ(p.address(), 1u);
  type("aB");
  EXPECT_EQ(p.byte(1), 0xAB);
  EXPECT_EQ(p.runs(), (Runs{{0, 2}}));
  go(5);
  type("00");
  EXPECT_EQ(p.runs(), (Runs{{0, 2}, {5, 1}}));
  EXPECT_TRUE(p.changed(1));
  EXPECT_FALSE(p.changed(2));
  // Not a digit: not taken, nothing moves.
  EXPECT_FALSE(p.key('g'));
  EXPECT_EQ(p.address(), 6u);
  EXPECT_EQ(p.address_text(), "0x0006");
}

TEST_F(PageEditing, CharactersFillWholeBytesAndTheCursorStaysAtTheCardsEnd) {
  PageModel &p = open(atmel("AT24C01A"));
  go(126, Area::Char);
  type("xyz");
  EXPECT_EQ(p.byte(126), 'x');
  EXPECT_EQ(p.byte(127), 'z');  // the last byte takes every further key
  EXPECT_EQ(p.address(), 127u);
  EXPECT_EQ(p.runs(), (Runs{{126, 2}}));
  // Cells past the card's end cannot be chosen.
  EXPECT_FALSE(p.click(128, Area::Hex));
  EXPECT_EQ(p.address(), 127u);
}

TEST_F(PageEditing, TheEndOfAPageLeadsToTheNextPage) {
  PageModel &p = open(atmel("AT24C04"));
  go(255);
  type("77");
  EXPECT_EQ(p.page(), 2u);
  EXPECT_EQ(p.offset(), 0u);
  EXPECT_EQ(p.page_text(), "1");
  p.page_up();
  EXPECT_EQ(p.page(), 1u);
  p.page_up();
  EXPECT_EQ(p.page(), 1u);
}

TEST_F(PageEditing, PagingKeepsTheOffsetUnlessItLiesPastTheCardsEnd) {
  PageModel &p = open(atmel("AT88SC1604"));  // 2007 bytes: page 8 holds 215
  EXPECT_EQ(p.page_count(), 8u);
  go(6 * 256 + 250);
  p.page_down();
  EXPECT_EQ(p.page(), 8u);
  EXPECT_EQ(p.offset(), 0u);
  go(6 * 256 + 100);
  p.page_down();
  EXPECT_EQ(p.address(), 7u * 256 + 100);
  p.page_down();
  EXPECT_EQ(p.page(), 8u);
}

TEST_F(PageEditing, TheFlashPageIndexIsClampedToThePagesThereAre) {
  PageModel &p = open(atmel("AT45D041"));
  EXPECT_EQ(p.page_length(), 264u);
  EXPECT_EQ(p.page_count(), 2048u);
  EXPECT_EQ(p.set_page_index(5000), 2047u);
  EXPECT_EQ(p.page_text(), "2047");
  EXPECT_EQ(p.address(), 2047u * 264);
  EXPECT_EQ(p.set_page_index(-3), 0u);
  EXPECT_EQ(p.page(), 1u);
  ASSERT_TRUE(p.click(263, Area::Hex));  // the 17th row's last byte
  EXPECT_EQ(p.address_text(), "0x00107");
}

TEST_F(PageEditing, TheRunThatReaches460AsksForAWriteAndNoChangeIsLostAfterIt) {
  PageModel &p = open(atmel("AT24C64"));
  for (unsigned i = 0; i < 459; ++i) {
    go(2 * i);
    type("00");
  }
  EXPECT_EQ(p.runs().size(), 459u);
  EXPECT_EQ(rec_.lines(), Lines{});
  go(2 * 459);
  type("00");
  EXPECT_EQ(p.runs().size(), 460u);
  EXPECT_EQ(rec_.lines(), Lines{"输入太多，请执行写卡"});
  // The 460th run still grows...
  type("01");
  EXPECT_EQ(p.runs().back(), (demo::Run{918, 2}));
  // ...but a change that needs a 461st is refused, not folded into a run.
  rec_.clear();
  go(2000);
  type("00");
  EXPECT_EQ(p.byte(2000), 0xFF);
  EXPECT_EQ(p.runs().size(), 460u);
  EXPECT_FALSE(p.changed(2000));
  EXPECT_EQ(rec_.lines(), (Lines{"输入太多，请执行写卡", "输入太多，请执行写卡"}));
}

TEST_F(PageEditing, LockedBytesTakeNoKeyButTheCursorMovesOn) {
  PageModel &p = open(atmel("AT88SC1604"));
  go(10);  // the user password
  type("12");
  EXPECT_EQ(p.byte(10), 0xFF);
  EXPECT_TRUE(p.runs().empty());
  EXPECT_EQ(p.address(), 11u);
  EXPECT_TRUE(p.locked(12));
  EXPECT_FALSE(p.locked(13));
  // Protection flags lock the SLE4442's first 32 bytes only when they say so;
  // the SLE4428's counter and code are locked for good.
  open(siemens("SLE4442"));
  EXPECT_FALSE(page_->locked(0));
  open(siemens("SLE4428"));
  EXPECT_TRUE(page_->locked(1021));
  EXPECT_FALSE(page_->locked(1020));
}

TEST_F(PageEditing, TheZoneUnderTheCursorIsNamedWhenItChanges) {
  open(atmel("AT88SC102"));
  go(2);
  go(5);
  go(10);
  go(22);
  EXPECT_EQ(rec_.lines(), (Lines{"厂商标识", "发行标识", "用户密码", "一区读写控制位"}));
  rec_.clear();
  open(atmel("AT24C02"));
  go(3);
  EXPECT_EQ(rec_.lines(), Lines{});
}

TEST_F(PageEditing, TheBitViewSetsAndClearsBitsAndTakesNibblesByTheCursorsBit) {
  PageModel &p = open(siemens("SLE4404"));
  EXPECT_EQ(p.area(), Area::Bits);
  ASSERT_TRUE(p.click(2, Area::Bits, 0));
  type("0x0");  // clear bit 7, "x" clears too, clear bit 5
  EXPECT_EQ(p.byte(2), 0x1F);
  EXPECT_EQ(p.bit(), 3u);
  type("11111");  // bits 4..0, then on to byte 3
  EXPECT_EQ(p.byte(2), 0x1F);
  EXPECT_EQ(p.address(), 3u);
  ASSERT_TRUE(p.click(4, Area::Hex, 5));  // a low bit: the low nibble
  type("3");
  EXPECT_EQ(p.byte(4), 0xF3);
  EXPECT_EQ(p.address(), 5u);
  ASSERT_TRUE(p.click(4, Area::Hex, 1));
  type("a");
  EXPECT_EQ(p.byte(4), 0xA3);
  EXPECT_EQ(p.runs(), (Runs{{2, 1}, {4, 1}}));
  EXPECT_FALSE(p.click(4, Area::Char));
  // The SLE4406's byte 8 holds three zones bit by bit.
  open(siemens("SLE4406"));
  EXPECT_EQ(page_->zone(8, 0)->name, Text::ZoneControlBit);
  EXPECT_EQ(page_->zone(8, 2)->name, Text::ZoneTestBits);
  EXPECT_EQ(page_->zone(8, 7)->name, Text::ZoneUserOwn);
  EXPECT_TRUE(page_->locked(2));
  EXPECT_FALSE(page_->locked(3));
}

TEST_F(PageEditing, PastingAPageSkipsLockedBytesAndRecordsTheRest) {
  PageModel &p = open(atmel("AT24C04"));
  go(2);
  type("0102");
  p.copy_page();
  p.page_down();
  p.paste_page();
  EXPECT_EQ(p.byte(258), 0x01);
  EXPECT_EQ(p.byte(259), 0x02);
  EXPECT_EQ(p.byte(260), 0xFF);
  EXPECT_EQ(p.runs(), (Runs{{2, 2}, {256, 256}}));
  // Runs stop at every locked zone: 0-1, 10-13, 86-91 and 156-159.
  open(atmel("AT88SC102"));
  page_->paste_page();
  EXPECT_EQ(page_->runs(), (Runs{{2, 8}, {14, 72}, {92, 64}, {160, 18}}));
}

TEST_F(PageEditing, APastePassesOverLockedBytesAndUndoTakesItBackWhole) {
  PageModel &p = open(atmel("AT88SC1604"));
  go(8);  // two bytes before the locked bytes 10-12 (the user password)
  EXPECT_EQ(p.paste({1, 2, 3, 4, 5, 6}), 3u);
  EXPECT_EQ(p.byte(9), 2);
  EXPECT_EQ(p.byte(10), 0xFF);
  EXPECT_EQ(p.byte(13), 6);
  EXPECT_EQ(p.runs(), (Runs{{8, 2}, {13, 1}}));
  EXPECT_EQ(p.address(), 14u);
  // At the card's end the paste stops; the cursor stays on the last byte.
  go(p.size() - 2);
  EXPECT_EQ(p.paste({7, 8, 9}), 2u);
  EXPECT_EQ(p.address(), p.size() - 1);

  ASSERT_TRUE(p.undo());
  ASSERT_TRUE(p.undo());
  EXPECT_EQ(p.byte(8), 0xFF);
  EXPECT_EQ(p.byte(13), 0xFF);
  EXPECT_TRUE(p.runs().empty());
  EXPECT_EQ(p.address(), 8u);
  EXPECT_FALSE(p.undo());
  ASSERT_TRUE(p.redo());
  EXPECT_EQ(p.runs(), (Runs{{8, 2}, {13, 1}}));
  // A page paste is one step too.
  p.copy_page();
  p.page_down();
  p.paste_page();
  ASSERT_TRUE(p.undo());
  EXPECT_EQ(p.runs(), (Runs{{8, 2}, {13, 1}}));
}

TEST_F(PageEditing, AreasToggle) {
  PageModel &p = open(atmel("AT24C02"));
  EXPECT_EQ(p.area(), Area::Hex);
  p.toggle_area();
  EXPECT_EQ(p.area(), Area::Char);
  p.arrow(Arrow::Down);
  EXPECT_EQ(p.address(), 16u);
  p.arrow(Arrow::Left);
  EXPECT_EQ(p.address(), 15u);
}

// Undo goes by the byte typed: a byte's two digits are one step, and no
// step leaves a value that was never typed.
TEST_F(PageEditing, UndoTakesBackWholeBytes) {
  PageModel &p = open(atmel("AT24C02"));
  type("12");
  type("3");
  EXPECT_EQ(p.byte(1), 0x3F);
  ASSERT_TRUE(p.undo());  // the half-typed second byte
  EXPECT_EQ(p.byte(1), 0xFF);
  EXPECT_EQ(p.byte(0), 0x12);
  ASSERT_TRUE(p.undo());  // "12" whole: never "1f"
  EXPECT_EQ(p.byte(0), 0xFF);
  EXPECT_TRUE(p.runs().empty());
  EXPECT_EQ(p.address(), 0u);
  EXPECT_FALSE(p.undo());
  ASSERT_TRUE(p.redo());
  EXPECT_EQ(p.byte(0), 0x12);
  EXPECT_EQ(p.runs(), (Runs{{0, 1}}));
  // The bit view's hexadecimal column types a byte in two digits as well.
  PageModel &q = open(siemens("SLE4404"));
  q.toggle_area();
  go(20);
  type("a5");
  EXPECT_EQ(q.byte(20), 0xA5);
  ASSERT_TRUE(q.undo());
  EXPECT_EQ(q.byte(20), 0xFF);
  EXPECT_FALSE(q.undo());
}

// The clipboard in the notations other tools copy; what is not one of
// them goes in as text, and the page says which it took.
TEST_F(PageEditing, PastedTextIsTakenAsHexWhereItIsAndSaysSo) {
  PageModel &p = open(atmel("AT24C02"));
  const struct {
    const char *clip;
    std::vector<uint8_t> bytes;
    bool hex;
  } cases[] = {
      {"0x41, 0x42", {0x41, 0x42}, true},
      {"41:42:43", {0x41, 0x42, 0x43}, true},
      {"\\x41\\x42", {0x41, 0x42}, true},
      {"{0x41,0x0a}", {0x41, 0x0A}, true},
      {"de ad\nbe-ef", {0xDE, 0xAD, 0xBE, 0xEF}, true},
      {"41h 4h", {0x41, 0x04}, true},
      {"KTIC card", {'K', 'T', 'I', 'C', ' ', 'c', 'a', 'r', 'd'}, false},
      {"0x4g", {'0', 'x', '4', 'g'}, false},
      {"414", {'4', '1', '4'}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.clip);
    go(0x40);
    rec_.clear();
    EXPECT_EQ(p.paste_text(c.clip), c.bytes.size());
    for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(p.byte(0x40 + static_cast<unsigned>(i)), c.bytes[i]) << i;
    EXPECT_EQ(rec_.lines(), Lines{c.hex ? line<Text::PastedHex>(c.bytes.size()) : line<Text::PastedText>(c.bytes.size())});
  }
  // The character area takes text as text, and says what it left out.
  go(0x80, Area::Char);
  rec_.clear();
  EXPECT_EQ(p.paste_text("41 中"), 3u);
  EXPECT_EQ(p.byte(0x80), '4');
  EXPECT_EQ(p.byte(0x82), ' ');
  EXPECT_EQ(rec_.lines(), (Lines{line<Text::PastedText>(size_t{3}), line<Text::PasteNonAscii>(size_t{1})}));
  // Locked bytes and the card's end take nothing, and are counted.
  PageModel &q = open(atmel("AT88SC1604"));
  go(8);
  rec_.clear();
  EXPECT_EQ(q.paste_text("01 02 03 04"), 2u);  // 10 and 11 are the user password
  const Lines l = rec_.lines();
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.back(), line<Text::PasteSkipped>(size_t{2}));
}

// Addresses as a hexadecimal editor gives them, the cursor sent to one,
// and bytes found from the cursor on, round the card's end.
TEST_F(PageEditing, AddressesGoToAndFind) {
  PageModel &p = open(atmel("AT88SC1604"));
  EXPECT_EQ(p.address_digits(), 4u);
  ASSERT_TRUE(p.go_to(0x120));
  EXPECT_EQ(p.page(), 2u);
  EXPECT_EQ(p.offset(), 0x20u);
  EXPECT_EQ(p.address_text(), "0x0120");
  EXPECT_FALSE(p.go_to(2007));
  EXPECT_EQ(p.address(), 0x120u);
  EXPECT_EQ(p.selection_text(0x10, 0x13), "选区: 0x0010 – 0x0013，共 4 字节");
  EXPECT_EQ(p.selection_text(1, 0), "选区: 无");
  EXPECT_EQ(open(atmel("AT45D041")).address_digits(), 5u);

  const struct {
    const char *text;
    std::optional<unsigned long> addr;
  } addresses[] = {{"1f0", 0x1F0}, {" 0x1F0 ", 0x1F0}, {"1f0h", 0x1F0}, {"0", 0}, {"", std::nullopt},
                   {"0x", std::nullopt}, {"12g", std::nullopt}, {"-1", std::nullopt}, {"123456789", std::nullopt}};
  for (const auto &a : addresses) EXPECT_EQ(parse_address(a.text), a.addr) << a.text;

  PageModel &q = open(atmel("AT24C02"));
  go(0x30);
  q.paste({0xCA, 0xFE});
  go(0xF0);
  q.paste({0xCA, 0xFE});
  bool wrapped = true;
  EXPECT_EQ(q.find({0xCA, 0xFE}, 0x31, &wrapped), 0xF0u);
  EXPECT_FALSE(wrapped);
  EXPECT_EQ(q.find({0xCA, 0xFE}, 0xF1, &wrapped), 0x30u);
  EXPECT_TRUE(wrapped);
  // A match that begins before the start and runs past it is found round.
  EXPECT_EQ(q.find({0xCA, 0xFE}, 0x31, &wrapped), 0xF0u);
  EXPECT_EQ(q.find({0xCA, 0xFE, 0x00}, 0, &wrapped), std::nullopt);
  EXPECT_EQ(q.find({0xFE}, 0xF0, &wrapped), 0xF1u);
}

TEST(PagePassword, EntriesOfTheWrongLengthOrNotHexadecimalAreRefused) {
  struct Case {
    const char *entry;
    int digits;
    const char *problem;  // nullptr: taken
  } cases[] = {
      {"FFFFFF", 6, nullptr},
      {"a0b1", 4, nullptr},
      {"123", 4, "错误：输入的密码个数必须为4个!"},
      {"12345678", 12, "错误：输入的密码个数必须为12个!"},
      {"", 6, "错误：输入的密码个数必须为6个!"},
      {"12G4", 4, "错误：输入的密码必须为十六进制数!"},
      {"12 4", 4, "错误：输入的密码必须为十六进制数!"},
  };
  for (const Case &c : cases) {
    auto p = password_problem(c.entry, c.digits);
    if (c.problem)
      EXPECT_EQ(p.value_or("taken"), c.problem) << c.entry;
    else
      EXPECT_FALSE(p) << c.entry;
  }
}

TEST(PageTable, EveryMemoryCardHasARowAndTheSizesAddUp) {
  for (int i = 0; i < int(std::size(kAtmelCards)); ++i) EXPECT_NE(card_row({Family::Atmel, i}), nullptr) << i;
  for (int i = 0; i < int(std::size(kSiemensCards)); ++i) EXPECT_NE(card_row({Family::Siemens, i}), nullptr) << i;
  EXPECT_EQ(card_row({Family::Cpu, 0}), nullptr);
  size_t n = 0;
  const CardRow *rows = card_rows(&n);
  for (size_t i = 0; i < n; ++i) {
    const CardRow &r = rows[i];
    if (!r.zones) continue;
    // Every byte of a zoned card lies in exactly one zone, in order.
    unsigned next = 0;
    const unsigned unit = r.zones->bit_cells ? 8 : 1;
    for (size_t z = 0; z < r.zones->count; ++z) {
      EXPECT_EQ(r.zones->zones[z].first, next) << card_name(r.card) << " zone " << z;
      next = r.zones->zones[z].last + 1;
    }
    EXPECT_EQ(next, r.size * unit) << card_name(r.card);
  }
}

}  // namespace
}  // namespace demo
