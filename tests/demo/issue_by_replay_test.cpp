// Card issuing in the demo against the virtual reader: what a page does
// while recording replays on a blank card of the same kind and leaves it
// equal to the recorded one; the issue dialog's "确定" for each mode with
// the lines the page shows; a stop while the loop waits for a card; the
// overwrite question; a card-operation lock that is held.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include "card_named.h"
#include "demo_reader.h"
#include "issue_by_replay.h"
#include "page_model.h"

namespace demo {
namespace {

using namespace std::chrono_literals;

// The page's lines, waited for by the tests.
class PageLines : public IssueLines {
 public:
  void issue_line(const std::string &line) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      lines_.push_back(line);
    }
    cv_.notify_all();
  }
  Lines lines() const {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }
  // Waits until the last line is this one.
  bool last_is(const std::string &line, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, limit, [&] { return !lines_.empty() && lines_.back() == line; });
  }
  void clear() {
    std::lock_guard<std::mutex> l(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Lines lines_;
};

std::string contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class IssuingTest : public DemoReader {
 protected:
  void SetUp() override {
    DemoReader::SetUp();
    ktic::calls::IssueSettings s;
    s.poll = 10ms;
    s.confirm = 20ms;
    s.settle = 10ms;
    issuing_.set_timing(s);
    ask_.overwrite = [this] {
      ++asked_;
      return overwrite_;
    };
    ask_.error = [this](const std::string &e) { errors_.push_back(e); };
  }
  void TearDown() override {
    issuing_.stop_and_wait();
    page_.reset();
    DemoReader::TearDown();
  }

  // ---- for the recorded sessions ----
 public:
  void type_at(unsigned addr, const std::string &keys) {
    page_->set_page_index(addr / page_->page_length());
    ASSERT_TRUE(page_->click(addr % page_->page_length(), Area::Hex));
    for (char c : keys) page_->key(c);
  }
  bool menu(Text item, const std::string &password) {
    const Menu &m = page_->row().menu;
    for (size_t i = 0; i < m.count; ++i)
      if (m.items[i].text == item)
        return page_->run(
            m.items[i], [&](const CodeQuestion &) { return std::optional<std::string>(password); },
            [](const std::string &) { return true; });
    ADD_FAILURE() << "no such menu item";
    return false;
  }

 protected:
  IssueResult ok(IssueMode mode, const std::string &file) { return issuing_.confirm(mode, file, *demo_, lines_, ask_); }
  std::string file(const std::string &name) { return dir_.file(name); }

  // Connected, with this card in the slot and its page open on the
  // recorder of the issue state.
  PageModel &open(const std::string &card) {
    connect_com2();
    EXPECT_TRUE(sim().insert_card(card));
    page_ = std::make_unique<PageModel>(*card_row(card_named(card)), *demo_, rec_, issuing_.recorder());
    return *page_;
  }
  // The card in the slot, all its state.
  ktic::sim::Blobs card() {
    return sim().with_reader([](ktic::sim::Reader &r) { return r.card() ? r.card()->save() : ktic::sim::Blobs{}; });
  }
  // A blank card of the kind in the slot replaces it.
  void blank_card() {
    sim().with_reader([](ktic::sim::Reader &r) {
      r.remove();
      const std::string kind = r.tray_kind();
      ASSERT_TRUE(r.insert_blank(kind)) << kind;
    });
  }
  // The card last ejected, back in the slot.
  void take_back_ejected() {
    sim().with_reader([](ktic::sim::Reader &r) {
      ASSERT_FALSE(r.has_card());
      const std::string kind = r.tray_kind();
      ASSERT_TRUE(r.insert(kind)) << kind;
    });
  }
  bool stopped() {
    for (int i = 0; i < 1000 && issuing_.running(); ++i) std::this_thread::sleep_for(5ms);
    return !issuing_.running();
  }

  Issuing issuing_;
  PageLines lines_;
  IssueAsk ask_;
  bool overwrite_ = true;
  int asked_ = 0;
  Lines errors_;
  std::unique_ptr<PageModel> page_;
};

struct Session {
  const char *card;
  // What the user does on the page while recording.
  void (*actions)(IssuingTest &t, PageModel &p);
};

class RecordedCards : public IssuingTest, public ::testing::WithParamInterface<Session> {};

TEST_P(RecordedCards, ARecordingReplaysToAnEqualCard) {
  const Session &s = GetParam();
  PageModel &p = open(s.card);
  const std::string dst = file("card.dst");
  ASSERT_EQ(ok(IssueMode::Record, dst), IssueResult::RecordingOn);
  s.actions(*this, p);
  ASSERT_EQ(ok(IssueMode::EndRecord, dst), IssueResult::RecordingOff);
  EXPECT_EQ(lines_.lines(), (Lines{"开始发卡记录", "结束发卡记录"}));
  EXPECT_EQ(contents(dst), issuing_.recorded_text());
  const ktic::sim::Blobs recorded = card();
  ASSERT_FALSE(recorded.empty());

  blank_card();
  ASSERT_NE(card(), recorded);
  lines_.clear();
  ASSERT_EQ(ok(IssueMode::Issue, dst), IssueResult::IssuingStarted);
  ASSERT_TRUE(lines_.last_is("请插卡")) << ::testing::PrintToString(lines_.lines());
  ASSERT_EQ(ok(IssueMode::EndIssue, dst), IssueResult::StopRequested);
  ASSERT_TRUE(lines_.last_is("发卡结束"));
  EXPECT_EQ(lines_.lines(), (Lines{"开始发卡", "发卡数量：1", "请插卡", "发卡结束"}));
  ASSERT_TRUE(stopped());

  take_back_ejected();
  EXPECT_EQ(card(), recorded) << contents(dst);
}

INSTANTIATE_TEST_SUITE_P(
    Families, RecordedCards,
    ::testing::Values(
        // Runs, and the whole card.
        Session{"AT24C02",
                [](IssuingTest &user, PageModel &p) {
                  user.type_at(7, "a1b2");
                  p.write();
                  user.type_at(200, "55");
                  p.write_all();
                }},
        // Words from the even byte, and the whole-card erase between writes.
        Session{"AT93C46A",
                [](IssuingTest &user, PageModel &p) {
                  user.type_at(3, "abcd");
                  p.write();
                  p.erase();
                  user.type_at(9, "12");
                  p.write();
                }},
        // Page and offset.
        Session{"AT45D041",
                [](IssuingTest &user, PageModel &p) {
                  user.type_at(5 * 264 + 263, "77");
                  p.write();
                }},
        // The code first, then zone and offset, and an erase by zone.
        Session{"AT88SC1604",
                [](IssuingTest &user, PageModel &p) {
                  ASSERT_TRUE(user.menu(Text::MenuVerifyUser, "F0F0"));
                  user.type_at(1230, "11");
                  p.write();
                  user.type_at(1240, "2233");
                  p.write();
                  user.type_at(1240, "4455");
                  p.erase();
                }},
        // The code, a run and the page's write-all from address 32.
        Session{"SLE4442",
                [](IssuingTest &user, PageModel &p) {
                  ASSERT_TRUE(user.menu(Text::MenuVerifyUser, "FFFFFF"));
                  p.read();
                  user.type_at(40, "42");
                  p.write();
                  user.type_at(100, "99");
                  p.write_all();
                }}),
    [](const auto &param) { return std::string(param.param.card); });

TEST_F(IssuingTest, ThePagesCallsAsStatementsAndWhatIsLeftOutIsSaid) {
  const std::string dst = file("calls.dst");
  CallRecorder &pages = *issuing_.recorder();
  // Not recording: the recorder the pages keep does nothing.
  pages.record({"swr_24c02", {0, 1}, {0x11}});
  ASSERT_EQ(ok(IssueMode::Record, dst), IssueResult::RecordingOn);
  pages.record({"srd_24c02", {0, 256}, {}});  // reads pass quietly
  pages.record({"auto_pull", {}, {}});
  pages.record({"wsc_1604b", {1, 2}, {0x12, 0x34}});
  // Larger than the recording can hold: refused whole, with a line.
  pages.record({"swr_45d041", {0, 0, 200000}, std::vector<uint8_t>(200000, 0xAB)});
  pages.record({"psnl_1604", {}, {}});
  ASSERT_EQ(ok(IssueMode::EndRecord, dst), IssueResult::RecordingOff);
  EXPECT_EQ(contents(dst), "wsc_1604B(icdev,0x1,0x2,*);\r\n{0x12,0x34};\r\n\r\npsnl_1604(icdev);\r\n\r\n");
  const Lines l = lines_.lines();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], "开始发卡记录");
  EXPECT_EQ(l[1], "未记录: swr_45d041（发卡文件已满）");
  EXPECT_EQ(l[2], "结束发卡记录");
}

TEST_F(IssuingTest, AStopWhileWaitingEndsTheRunAndTheCounterGoesOn) {
  connect_com2();
  const std::string dst = file("one.dst");
  std::ofstream(dst, std::ios::binary) << "swr_24c02(icdev,0x10,0x2,*);\r\n{0x12,0x34};\r\n\r\n";
  // No card: the loop asks for one and waits until told to stop.
  ASSERT_EQ(ok(IssueMode::Issue, dst), IssueResult::IssuingStarted);
  EXPECT_EQ(issuing_.mode(), IssueMode::Issue);
  ASSERT_TRUE(lines_.last_is("请插卡"));
  ASSERT_EQ(ok(IssueMode::EndIssue, dst), IssueResult::StopRequested);
  EXPECT_EQ(issuing_.mode(), IssueMode::Idle);
  ASSERT_TRUE(lines_.last_is("发卡结束"));
  ASSERT_TRUE(stopped());
  EXPECT_EQ(lines_.lines(), (Lines{"开始发卡", "请插卡", "发卡结束"}));
  EXPECT_EQ(issuing_.counter(), 1);
  // Nothing runs: stopping again says nothing.
  EXPECT_EQ(ok(IssueMode::EndIssue, dst), IssueResult::Nothing);

  // Two cards in two runs: the second is number 2.
  for (long long number : {1, 2}) {
    ASSERT_TRUE(sim().insert_card("AT24C02"));
    if (number == 2) blank_card();
    lines_.clear();
    ASSERT_EQ(ok(IssueMode::Issue, dst), IssueResult::IssuingStarted);
    ASSERT_TRUE(lines_.last_is("请插卡"));
    ASSERT_EQ(ok(IssueMode::EndIssue, dst), IssueResult::StopRequested);
    ASSERT_TRUE(lines_.last_is("发卡结束"));
    EXPECT_EQ(lines_.lines(), (Lines{"开始发卡", "发卡数量：" + std::to_string(number), "请插卡", "发卡结束"}));
    ASSERT_TRUE(stopped());
    EXPECT_EQ(issuing_.counter(), number + 1);
  }
}

TEST_F(IssuingTest, AFailedStatementIsShownAndTheCardStays) {
  connect_com2();
  ASSERT_TRUE(sim().insert_card("AT24C02"));
  const std::string dst = file("bad.dst");
  // The second statement's address is past the card: the library refuses it.
  std::ofstream(dst, std::ios::binary) << "swr_24c02(icdev,0,1,*);{0xA5}\nswr_24c02(icdev,0x300,1,*);{1}\n";
  ASSERT_EQ(ok(IssueMode::Issue, dst), IssueResult::IssuingStarted);
  ASSERT_TRUE(stopped());
  const Lines l = lines_.lines();
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l[0], "开始发卡");
  EXPECT_EQ(l[1], "发卡出错: 1");
  // Why, in the demo's words: the library's code of the refused call.
  EXPECT_EQ(l[2].rfind("该语句的函数调用出错，返回值: -", 0), 0u) << l[2];
  EXPECT_EQ(issuing_.counter(), 1);
  EXPECT_EQ(issuing_.mode(), IssueMode::Idle);
  // Not ejected: the half-issued card is there for the issuer to see to.
  const ktic::sim::Blobs now = card();
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(now.at("memory").at(0), 0xA5);
}

TEST_F(IssuingTest, AHeldCardLockIsReportedAndNothingStarts) {
  connect_com2();
  const std::string dst = file("one.dst");
  std::ofstream(dst, std::ios::binary) << "chk_24c02(icdev);";
  {
    std::unique_lock<std::mutex> page_working = demo_->card_operation();
    EXPECT_EQ(ok(IssueMode::Issue, dst), IssueResult::Busy);
  }
  EXPECT_EQ(lines_.lines(), Lines{"卡片操作正在进行，发卡没有开始"});
  EXPECT_FALSE(issuing_.running());
  EXPECT_EQ(issuing_.mode(), IssueMode::Idle);
  // The lock free again, the run starts.
  lines_.clear();
  ASSERT_EQ(ok(IssueMode::Issue, dst), IssueResult::IssuingStarted);
  ASSERT_TRUE(lines_.last_is("请插卡"));
  // A second start while it runs is the same: busy, nothing started.
  EXPECT_EQ(ok(IssueMode::Issue, dst), IssueResult::Busy);
  EXPECT_TRUE(issuing_.running());
}

TEST_F(IssuingTest, TheOverwriteQuestionDecidesWhetherARecordingStarts) {
  PageModel &p = open("AT24C02");
  const std::string dst = file("kept.dst");
  std::ofstream(dst, std::ios::binary) << "keep";

  // Cancel: the file is left alone and nothing the page does is recorded.
  overwrite_ = false;
  EXPECT_EQ(ok(IssueMode::Record, dst), IssueResult::Cancelled);
  EXPECT_EQ(asked_, 1);
  EXPECT_FALSE(issuing_.recording());
  type_at(7, "a1");
  p.write();
  EXPECT_EQ(ok(IssueMode::EndRecord, dst), IssueResult::Nothing);
  EXPECT_EQ(contents(dst), "keep");
  EXPECT_EQ(issuing_.recorded_text(), "");
  EXPECT_TRUE(lines_.lines().empty());

  // OK: the file is made again, empty; ending with nothing recorded
  // writes nothing into it.
  overwrite_ = true;
  EXPECT_EQ(ok(IssueMode::Record, dst), IssueResult::RecordingOn);
  EXPECT_EQ(issuing_.recording_file(), dst);
  EXPECT_EQ(contents(dst), "");
  p.read();  // reads are not recorded
  EXPECT_EQ(ok(IssueMode::EndRecord, dst), IssueResult::RecordingOff);
  EXPECT_EQ(contents(dst), "");
  EXPECT_EQ(lines_.lines(), (Lines{"开始发卡记录", "结束发卡记录"}));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(IssuingTest, AFileThatCannotRunIsSaidBeforeAnyCardGoesIn) {
  connect_com2();
  ASSERT_TRUE(sim().insert_card("AT24C02"));
  const std::string dst = file("short.dst");
  // The second statement asks for 4 bytes of a 2-byte block.
  std::ofstream(dst, std::ios::binary) << "swr_24c02(icdev,0,1,*);{0xA5}\nswr_24c02(icdev,0,4,*);{1,2}\n";
  struct Case {
    std::string path;
    const char *first_line;
  } cases[] = {{dst, "发卡出错: 1"}, {file("missing.dst"), "发卡出错: 0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    lines_.clear();
    EXPECT_EQ(ok(IssueMode::Issue, c.path), IssueResult::Refused);
    EXPECT_FALSE(issuing_.running());
    EXPECT_EQ(issuing_.mode(), IssueMode::Idle);
    const Lines l = lines_.lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], c.first_line);
    EXPECT_EQ(l[1], text(Text::IssueFileMistake));  // why, in the demo's words
  }
  // The card was not touched.
  EXPECT_EQ(card().at("memory").at(0), 0xFF);
}

TEST_F(IssuingTest, FileNamesThatCannotBeUsedAreRefused) {
  connect_com2();
  // No name: nothing happens.
  EXPECT_EQ(ok(IssueMode::Record, ""), IssueResult::Nothing);
  EXPECT_EQ(ok(IssueMode::Issue, ""), IssueResult::Nothing);
  // Longer than the dialog takes.
  EXPECT_EQ(ok(IssueMode::Record, file(std::string(Issuing::kFileNameMax, 'x'))), IssueResult::Refused);
  // A folder under the name is not deleted; a folder that is not there
  // cannot take the file.
  ASSERT_EQ(::mkdir(file("folder.dst").c_str(), 0755), 0);
  EXPECT_EQ(ok(IssueMode::Record, file("folder.dst")), IssueResult::Refused);
  EXPECT_EQ(ok(IssueMode::Record, file("none/card.dst")), IssueResult::Refused);
  EXPECT_EQ(asked_, 0);
  EXPECT_EQ(errors_, (Lines{"文件名称不能超过128个字符", "建立文件出错，请退出DEMO，检查文件属性",
                            "建立文件出错，请退出DEMO，检查文件属性"}));
  EXPECT_FALSE(issuing_.recording());
  EXPECT_EQ(issuing_.mode(), IssueMode::Idle);
  EXPECT_TRUE(lines_.lines().empty());

  // The file being recorded, under another spelling of its name, holds
  // nothing yet: no card is issued from it.
  errors_.clear();
  ASSERT_EQ(ok(IssueMode::Record, file("rec.dst")), IssueResult::RecordingOn);
  EXPECT_EQ(ok(IssueMode::Issue, dir_.path() + "/./rec.dst"), IssueResult::Refused);
  EXPECT_EQ(errors_, Lines{"该文件正在记录中，请先结束记录"});
  EXPECT_FALSE(issuing_.running());
  EXPECT_EQ(issuing_.mode(), IssueMode::Record);
}

TEST_F(IssuingTest, ARecordingThatCannotBeWrittenIsKept) {
  PageModel &p = open("AT24C02");
  const std::string dst = file("card.dst");
  ASSERT_EQ(ok(IssueMode::Record, dst), IssueResult::RecordingOn);
  type_at(7, "a1");
  p.write();
  // The file cannot be written now: a folder took its place.
  ASSERT_EQ(::unlink(dst.c_str()), 0);
  ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
  EXPECT_EQ(ok(IssueMode::EndRecord, dst), IssueResult::Refused);
  EXPECT_EQ(errors_, Lines{"建立文件出错，请退出DEMO，检查文件属性"});
  EXPECT_TRUE(issuing_.recording());
  ASSERT_EQ(::rmdir(dst.c_str()), 0);
  EXPECT_EQ(ok(IssueMode::EndRecord, dst), IssueResult::RecordingOff);
  EXPECT_EQ(contents(dst), "swr_24c02(icdev,0x7,0x1,*);\r\n{0xa1};\r\n\r\n");
}

// A number of cards: with an automatic feeder that puts a blank card in at
// once after each eject, the run stops after exactly that many, says so,
// and the pages can show how far it is.
TEST_F(IssuingTest, ANumberOfCardsIsIssuedAndTheRunStopsThere) {
  ktic::sim::Options o = options();
  o.card = "AT24C02";
  o.feeder_ms = 0;
  start_on_com2(o);
  use(Mode::Serial);
  ASSERT_TRUE(demo_->connect());
  const std::string dst = file("one.dst");
  std::ofstream(dst, std::ios::binary) << "swr_24c02(icdev,0x10,0x2,*);\r\n{0x12,0x34};\r\n\r\n";
  issuing_.set_card_count(3);
  issuing_.set_feeder(true);
  ASSERT_EQ(ok(IssueMode::Issue, dst), IssueResult::IssuingStarted);
  EXPECT_EQ(issuing_.issue_file(), dst);
  EXPECT_EQ(issuing_.run_cards(), 3);
  ASSERT_TRUE(lines_.last_is("发卡结束", 30s)) << ::testing::PrintToString(lines_.lines());
  ASSERT_TRUE(stopped());
  EXPECT_EQ(lines_.lines(), (Lines{"开始发卡", "发卡数量：1", "发卡数量：2", "发卡数量：3", "已发出设定的 3 张卡", "发卡结束"}));
  EXPECT_EQ(issuing_.issued_in_run(), 3);
  EXPECT_EQ(issuing_.counter(), 4);
  // The card fed after the third stays blank in the slot.
  EXPECT_EQ(card().at("memory").at(0x10), 0xFF);
}

// The issue files named last survive a restart, beside the settings file
// whose 6000 bytes stay as they are.
TEST_F(IssuingTest, TheLastIssueFileNamesAreKeptBesideTheSettings) {
  std::string err;
  ASSERT_TRUE(demo_->open_settings(&err)) << err;
  EXPECT_TRUE(demo_->recent_issue_files().empty());
  for (const char *name : {"a.dst", "b.dst", "a.dst"}) demo_->remember_issue_file(file(name));
  EXPECT_EQ(demo_->recent_issue_files(), (Lines{file("a.dst"), file("b.dst")}));
  demo_->remember_issue_file(std::string(200, 'x'));  // longer than a name may be: not kept
  demo_.reset();
  demo_ = std::make_unique<Demo>(rec_, dir_.path());
  ASSERT_TRUE(demo_->open_settings(&err)) << err;
  EXPECT_EQ(demo_->recent_issue_files(), (Lines{file("a.dst"), file("b.dst")}));
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("InitDemo.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 6000);
  EXPECT_TRUE(std::ifstream(dir_.file("InitDemo.dat.issue")).good());
  // At most eight, the newest first.
  for (int i = 0; i < 10; ++i) demo_->remember_issue_file(file("f" + std::to_string(i) + ".dst"));
  const Lines names = demo_->recent_issue_files();
  ASSERT_EQ(names.size(), Demo::kRecentIssueFiles);
  EXPECT_EQ(names.front(), file("f9.dst"));
}

}  // namespace
}  // namespace demo
