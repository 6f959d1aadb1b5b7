// Card images in files against the virtual reader: a page saves exactly
// what the virtual reader keeps of an ejected card (and plain binary),
// loads either form into its change list, compares the card in the slot
// with a file and marks where they differ, and takes only the regular
// files of the right length it expects.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "card_file.h"
#include "card_named.h"
#include "demo_reader.h"
#include "kept_cards.h"
#include "page_model.h"
#include "support/hostile_paths.h"

namespace demo {
namespace {

using Bytes = std::vector<uint8_t>;
using Runs = std::vector<demo::Run>;

std::string contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CardImages : public DemoReader {
 protected:
  PageModel &open(const std::string &card) {
    if (!demo_->connected()) connect_com2();
    EXPECT_TRUE(sim().insert_card(card));
    page_ = std::make_unique<PageModel>(*card_row(card_named(card)), *demo_, rec_);
    rec_.clear();
    return *page_;
  }
  // Marks the card in the slot as the virtual reader's own tests do: byte
  // i of its memory becomes i * 7 + seed (the AT45D041: page 5 only).
  void mark(int seed) {
    sim().with_reader([&](ktic::sim::Reader &r) {
      ktic::sim::Blobs b = r.card()->save();
      if (b.count("pages")) {
        Bytes page = {0, 5};
        for (unsigned i = 0; i < 264; ++i) page.push_back(static_cast<uint8_t>(i * 7 + unsigned(seed)));
        b["pages"] = page;
      } else {
        // Leave the SLE4442's security memory (counter and code) as it is.
        Bytes &m = b.at("memory");
        const size_t n = std::min<size_t>(m.size(), page_->size());
        for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 7 + size_t(seed));
      }
      ASSERT_TRUE(r.card()->load(b));
    });
  }
  // What the virtual reader would keep of the card in the slot.
  std::string kept() {
    return sim().with_reader([](ktic::sim::Reader &r) {
      const Bytes b = ktic::sim::KeptCards::image(r.card()->save());
      return std::string(b.begin(), b.end());
    });
  }
  Bytes card_memory() {
    return sim().with_reader([](ktic::sim::Reader &r) { return r.card()->save().at("memory"); });
  }
  // Sends a verify of the user code, the last try confirmed.
  void verify(const std::string &code) {
    const Menu &m = page_->row().menu;
    for (size_t i = 0; i < m.count; ++i)
      if (m.items[i].text == Text::MenuVerifyUser)
        page_->run(
            m.items[i], [&](const CodeQuestion &) { return std::optional<std::string>(code); },
            [](const std::string &) { return true; });
  }
  Lines lines_then_clear() {
    Lines l = rec_.lines();
    rec_.clear();
    return l;
  }

  std::unique_ptr<PageModel> page_;
};

TEST_F(CardImages, ASavedImageIsWhatTheVirtualReaderKeepsOfTheCard) {
  // Cards hide their codes (and what these guard) until presented: the
  // code presented is the one the marks put there (the SLE4442's security
  // memory is left unmarked).
  const struct {
    const char *card, *code;
  } cards[] = {{"AT24C02", ""},        {"AT93C46A", ""},     {"AT45D041", ""},
               {"AT88SC1604B", "4950"}, {"SLE4428", "F5FC"}, {"SLE4442", "FFFFFF"}};
  for (const auto &[card, code] : cards) {
    SCOPED_TRACE(card);
    PageModel &p = open(card);
    mark(3);
    if (*code) verify(code);
    p.set_page_index(5);  // the AT45D041 reads the page shown
    p.read();
    const std::string bin = dir_.file(std::string(card) + ".bin"), raw = dir_.file(std::string(card) + ".raw");
    rec_.clear();
    ASSERT_TRUE(p.save_image(bin, true));
    EXPECT_EQ(rec_.lines().front(), line<Text::ImageSaved>(bin, contents(bin).size()));
    EXPECT_EQ(contents(bin), kept());
    ASSERT_TRUE(p.save_image(raw, false));
    EXPECT_EQ(contents(raw).size(), p.size());
    // The plain form is the memory alone (the kept form's first bytes, but
    // on the AT45D041, whose kept form leaves blank pages out).
    if (p.row().addressing != Addressing::Flash) {
      EXPECT_EQ(contents(raw), kept().substr(0, p.size()));
    }
  }
  // Without the code presented the SLE4442 hides it: the file says zeros
  // and the page says so.
  PageModel &p = open("SLE4442");
  sim().power_cycle();
  p.read();
  rec_.clear();
  const std::string bin = dir_.file("hidden.bin");
  ASSERT_TRUE(p.save_image(bin, true));
  EXPECT_EQ(contents(bin).substr(256), std::string("\x07\0\0\0", 4));
  const Lines l = rec_.lines();
  EXPECT_NE(std::find(l.begin(), l.end(), text(Text::ImageCodeUnknown)), l.end());
  // The protection flags go beside it once they were read from the card.
  EXPECT_NE(std::find(l.begin(), l.end(), text(Text::ImageProtectionUnknown)), l.end());
  EXPECT_FALSE(std::ifstream(protection_path(bin)).good());
  const Menu &m = p.row().menu;
  for (size_t i = 0; i < m.count; ++i)
    if (m.items[i].command == Command::ReadProtection) p.run(m.items[i], {});
  ASSERT_TRUE(p.save_image(bin, true));
  const std::string flags = contents(protection_path(bin));
  ASSERT_EQ(flags.size(), 32u);
  EXPECT_EQ(flags.substr(0, 9), std::string("\0\0\0\0\0\0\0\0\1", 9));  // 0-7 protected at the factory
}

TEST_F(CardImages, ALoadedImageGoesIntoTheChangeListAndAWriteMakesTheCardOfIt) {
  PageModel &p = open("SLE4442");
  verify("FFFFFF");
  p.read();
  // A kept image of the card with bytes 0x40-0x43 and 0x80 changed.
  std::string image = kept();
  image.replace(0x40, 4, "KTIC");
  image[0x80] = '\x5a';
  const std::string file = dir_.write("card.bin", image);
  rec_.clear();
  const uint8_t before = p.byte(0x40);
  ASSERT_TRUE(p.load_image(file));
  EXPECT_EQ(rec_.lines(), (Lines{line<Text::ImageLoaded>(file, size_t{5}), text(Text::ImageSecurityNotLoaded)}));
  EXPECT_EQ(p.runs(), (Runs{{0x40, 4}, {0x80, 1}}));
  EXPECT_EQ(p.byte(0x40), 'K');
  // One edit: undone whole, made again.
  ASSERT_TRUE(p.undo());
  EXPECT_TRUE(p.runs().empty());
  EXPECT_EQ(p.byte(0x40), before);
  ASSERT_TRUE(p.redo());
  p.write();
  const Bytes written = card_memory();
  EXPECT_EQ(std::string(written.begin(), written.begin() + 256), image.substr(0, 256));

  // Plain binary of the card's length, into locked bytes: those are left
  // out and counted.
  const Menu &m = p.row().menu;
  for (size_t i = 0; i < m.count; ++i)
    if (m.items[i].command == Command::ReadProtection) p.run(m.items[i], {});
  std::string plain = image.substr(0, 256);
  plain[0] = '\x11';  // protected at the factory
  plain[0x90] = '\x22';
  const std::string raw = dir_.write("card.raw", plain);
  rec_.clear();
  ASSERT_TRUE(p.load_image(raw));
  EXPECT_EQ(rec_.lines(), (Lines{line<Text::ImageLoaded>(raw, size_t{1}), line<Text::ImageLoadLocked>(size_t{1})}));
  EXPECT_EQ(p.runs(), (Runs{{0x90, 1}}));
}

TEST_F(CardImages, AComparisonMarksTheBytesWhereCardAndFileDiffer) {
  PageModel &p = open("AT24C02");
  mark(1);
  std::string image = kept();
  const std::string same = dir_.write("same.bin", image);
  image[0x05] ^= 1;
  image[0x42] ^= 0x10;
  image[0xFF] = '\0';
  const std::string other = dir_.write("other.bin", image);
  // The page's own edits stay through a comparison.
  p.go_to(0x10);
  p.key('a');
  p.key('b');
  ASSERT_TRUE(p.compare_image(same));
  EXPECT_EQ(lines_then_clear(), (Lines{"正在与文件比较，请等待...", line<Text::CompareSame>(256u)}));
  ASSERT_TRUE(p.compare_image(other));
  const Lines l = lines_then_clear();
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[1], line<Text::CompareDiffers>(size_t{3}));
  EXPECT_EQ(l[2], line<Text::CompareByte>(0x05u, 4u, static_cast<uint8_t>(5 * 7 + 1), static_cast<uint8_t>(image[5])));
  EXPECT_EQ(l[4].substr(0, 6), "0x00ff");
  EXPECT_TRUE(p.differs(0x05));
  EXPECT_TRUE(p.differs(0x42));
  EXPECT_FALSE(p.differs(0x06));
  EXPECT_EQ(p.next_difference(0x05), 0x42u);
  EXPECT_EQ(p.next_difference(0xFF), 0x05u);
  EXPECT_EQ(p.next_difference(0x05, false), 0xFFu);
  EXPECT_EQ(p.runs(), (Runs{{0x10, 1}}));
  EXPECT_EQ(p.byte(0x10), 0xAB);
  // A read shows the card as it is: the marks go.
  p.read();
  EXPECT_FALSE(p.differs(0x05));

  // The SLE4442's security memory: the counter always; its code only once
  // the card shows it.
  PageModel &q = open("SLE4442");
  const std::string bin = dir_.write("sle.bin", kept());
  verify("123456");  // one try spent
  rec_.clear();
  ASSERT_TRUE(q.compare_image(bin));
  const Lines s = lines_then_clear();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[2], line<Text::CompareCounter>(2, 3));
  EXPECT_EQ(s[3], text(Text::CompareCodeSkipped));
}

TEST_F(CardImages, OnlyARegularFileOfAnImagesLengthIsTaken) {
  PageModel &p = open("AT24C02");
  const std::string wrong = dir_.write("short.bin", std::string(255, 'x'));
  EXPECT_FALSE(p.load_image(wrong));
  EXPECT_EQ(rec_.lines(), Lines{line<Text::ImageBadSize>(size_t{255}, std::string("AT24C02"), std::string("256"))});
  rec_.clear();
  // A huge file is read no further than an image can reach.
  const std::string huge = dir_.write("huge.bin", std::string(1 << 20, 'x'));
  EXPECT_FALSE(p.load_image(huge));
  EXPECT_EQ(rec_.lines(), Lines{line<Text::ImageBadSize>(size_t{257}, std::string("AT24C02"), std::string("256"))});
  rec_.clear();
  const std::string missing = dir_.file("missing.bin");
  EXPECT_FALSE(p.compare_image(missing));
  EXPECT_EQ(rec_.lines(), Lines{line<Text::ImageMissing>(missing)});
  // The AT45D041 takes its kept pages, in order, of pages it has.
  PageModel &f = open("AT45D041");
  std::string pages = std::string("\x00\x05", 2) + std::string(264, 'a') + std::string("\x00\x03", 2) + std::string(264, 'b');
  EXPECT_FALSE(f.load_image(dir_.write("unordered.bin", pages)));
  pages = std::string("\x00\x03", 2) + std::string(264, 'b') + std::string("\x07\xff", 2) + std::string(264, 'a');
  EXPECT_TRUE(f.load_image(dir_.write("ordered.bin", pages)));
  EXPECT_EQ(f.runs(), (Runs{{3 * 264, 264}, {2047 * 264, 264}}));

  using testing_support::Hostile;
  open("AT24C02");
  for (Hostile h : testing_support::kHostile) {
    SCOPED_TRACE(testing_support::hostile_name(h));
    const std::string target = dir_.write(std::string("target-") + hostile_name(h), std::string(256, 'x'));
    const std::string path = dir_.file(std::string("image-") + hostile_name(h));
    ASSERT_TRUE(testing_support::make_hostile(h, path, target));
    rec_.clear();
    EXPECT_FALSE(page_->load_image(path));
    EXPECT_EQ(rec_.lines(), Lines{line<Text::ImageNotRegular>(path)});
    rec_.clear();
    // Nothing is written through it or in its place.
    EXPECT_FALSE(page_->save_image(path, true));
    ASSERT_EQ(rec_.lines().size(), 1u);
    EXPECT_EQ(rec_.lines()[0], line<Text::ImageSaveFailed>(line<Text::ImageNotRegular>(path)));
    EXPECT_EQ(contents(target), std::string(256, 'x'));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
}

}  // namespace
}  // namespace demo
