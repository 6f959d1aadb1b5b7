// The connection procedure, automatic detection and the change of
// connection, against the virtual reader; the status lines exactly as the
// window shows them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>

#include "demo_reader.h"

namespace demo {
namespace {

TEST_F(DemoReader, SerialModeConnectsAndReadsTheDeviceTexts) {
  start_on_com2();
  use(Mode::Serial, 1, 3);
  ASSERT_TRUE(demo_->connect());
  EXPECT_EQ(rec_.lines(), Lines{"当前接口：串口2,9600"});
  EXPECT_TRUE(demo_->connected());
  EXPECT_FALSE(demo_->password_locked());
  DeviceTexts t = demo_->device_texts();
  EXPECT_EQ(t.software, "KTIC-DEMOAPP-V1.00A");
  EXPECT_EQ(t.hardware.rfind("KTSIM-V1.00A", 0), 0u) << t.hardware;
  EXPECT_FALSE(t.serial.empty());
  EXPECT_EQ(demo_->last_connected(), demo_->settings());
  EXPECT_EQ(rec_.repaints(), 1);
}

TEST_F(DemoReader, SerialModeFailuresSayWhichPortAndThatTheConnectionFailed) {
  // A reader that answers at another speed than the one chosen.
  ktic::sim::Options o = options();
  o.speed = 19200;
  start_on_com2(o);
  use(Mode::Serial, 1, 3);
  ASSERT_TRUE(demo_->connect());
  EXPECT_EQ(rec_.lines(), failed(com(2)));
  EXPECT_FALSE(demo_->connected());
  EXPECT_EQ(demo_->device_texts().hardware, "");

  // A port another program holds.
  rec_.clear();
  hold_com(2);
  ASSERT_TRUE(demo_->connect());
  EXPECT_EQ(rec_.lines(), (Lines{"串口2被占用", failed(com(2))[0], failed(com(2))[1]}));
  EXPECT_FALSE(demo_->connected());
  // The attempt is the last connection all the same.
  EXPECT_EQ(demo_->last_connected(), demo_->settings());
}

class DemoParallel : public DemoReader, public ::testing::WithParamInterface<bool> {};

TEST_P(DemoParallel, ParallelModeConnectsInTheChosenTransferMode) {
  const bool full = GetParam();
  start();
  serve_parallel(full);
  use(Mode::Parallel, 0, 3, 0, full ? 0 : 1);
  ASSERT_TRUE(demo_->connect());
  EXPECT_EQ(rec_.lines(), Lines{full ? "当前接口：0x378,全字节方式" : "当前接口：0x378,半字节方式"});
  EXPECT_EQ(demo_->handle(), full ? 8888 : 6666);
  EXPECT_FALSE(demo_->device_texts().hardware.empty());
}
INSTANTIATE_TEST_SUITE_P(Modes, DemoParallel, ::testing::Bool(), systest::mode_name);

TEST_F(DemoReader, ParallelPortThatDoesNotAnswerFails) {
  start();
  use(Mode::Parallel, 0, 3, 1, 1);  // 0x278: nothing there
  ASSERT_TRUE(demo_->connect());
  EXPECT_EQ(rec_.lines(), failed("0x278"));
  EXPECT_FALSE(demo_->connected());
}

TEST_F(DemoReader, DetectionFindsCom2At19200PastABusyCom1AndKeepsIt) {
  ktic::sim::Options o = options();
  o.speed = 19200;
  start_on_com2(o);
  hold_com(1);
  ASSERT_TRUE(demo_->open_settings(nullptr));
  ASSERT_EQ(demo_->settings().mode_value(), Mode::Automatic);
  ASSERT_TRUE(demo_->connect());
  EXPECT_EQ(rec_.lines(), (Lines{"1. 正在检测串口1", "串口1被占用", "2. 正在检测串口2", "当前接口：串口2,19200"}));
  ConnectionSettings s = demo_->settings();
  EXPECT_EQ(s.mode_value(), Mode::Serial);
  EXPECT_EQ(s.serial_port, 1);
  EXPECT_EQ(s.speed_index, 4);
  EXPECT_EQ(demo_->last_connected(), s);
  EXPECT_GE(rec_.settings_changes(), 2);  // loaded, then found
  EXPECT_TRUE(demo_->connected());

  demo_->save_settings();
  std::ifstream in(dir_.file("InitDemo.dat"), std::ios::binary);
  std::string img((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(img.size(), 6000u);
  EXPECT_EQ(img.substr(1, 5), std::string("\0\1\4\0\1", 5));  // serial, COM2, 19200
}

TEST_F(DemoReader, PasswordLockedReaderShowsNoDeviceTextsAndCounterZero) {
  for (Mode mode : {Mode::Serial, Mode::Automatic}) {
    SCOPED_TRACE(static_cast<int>(mode));
    if (!sim_) {
      start_on_com2();
      sim().with_reader([](ktic::sim::Reader &r) {
        ktic::sim::ReaderState s = r.save();
        s.memory[ktic::reader_map::kCounter] = 7;
        r.load(s, nullptr);
      });
      lock_reader();
    }
    rec_.clear();
    use(mode, 1, 3);
    ASSERT_TRUE(demo_->connect());
    Lines expected{"当前接口：串口2,9600", "注意：设备密码有效"};
    if (mode == Mode::Automatic) expected.insert(expected.begin(), {"1. 正在检测串口1", "2. 正在检测串口2"});
    EXPECT_EQ(rec_.lines(), expected);
    EXPECT_TRUE(demo_->connected());
    EXPECT_TRUE(demo_->password_locked());
    EXPECT_EQ(rec_.box(), 1);
    DeviceTexts t = demo_->device_texts();
    EXPECT_EQ(t.hardware, "");
    EXPECT_EQ(t.serial, "");
    EXPECT_EQ(demo_->issue_count(), 0);
  }
}

TEST_F(DemoReader, DetectionGoesOnToTheParallelPorts) {
  start();
  serve_parallel(false);
  use(Mode::Automatic);
  ASSERT_TRUE(demo_->connect());
  EXPECT_EQ(rec_.lines(), (Lines{"1. 正在检测串口1", "2. 正在检测串口2", "3. 正在检测串口3", "4. 正在检测串口4",
                                 "5. 正在检测并口：0x378", "当前接口：0x378,半字节方式"}));
  ConnectionSettings s = demo_->settings();
  EXPECT_EQ(s.mode_value(), Mode::Parallel);
  EXPECT_EQ(s.parallel_port, 0);
  EXPECT_EQ(s.parallel_transfer, 1);
  EXPECT_EQ(demo_->handle(), 6666);
}

TEST_F(DemoReader, DetectionThatFindsNothingSaysSoWithinItsBound) {
  use(Mode::Automatic);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(demo_->connect());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(rec_.lines(), (Lines{"1. 正在检测串口1", "2. 正在检测串口2", "3. 正在检测串口3", "4. 正在检测串口4",
                                 "5. 正在检测并口：0x378", "6. 正在检测并口: 0x278", failed(all_ports())[0],
                                 failed(all_ports())[1]}));
  EXPECT_FALSE(demo_->connected());
  EXPECT_EQ(demo_->settings().mode_value(), Mode::Automatic);
}

TEST_F(DemoReader, ChangingTheSpeedInTheSameModeSetsTheReaderAndReconnects) {
  connect_com2();
  use(Mode::Serial, 1, 4);  // 19200
  ASSERT_TRUE(demo_->change_connection());
  EXPECT_EQ(rec_.lines(), Lines{"当前接口：串口2,19200"});
  EXPECT_EQ(sim().line_speed(), 19200);
  EXPECT_TRUE(demo_->connected());
  EXPECT_EQ(demo_->last_connected().speed_index, 4);
  EXPECT_EQ(rec_.speed_changes(), 0);
}

TEST_F(DemoReader, ChangingTheModeSetsTheReadersTransferModeOverThePresentLink) {
  connect_com2();
  use(Mode::Parallel, 1, 3, 0, 0);  // full byte on 0x378
  ASSERT_TRUE(demo_->change_connection());
  EXPECT_EQ(rec_.speed_changes(), 1);
  EXPECT_EQ(rec_.lines(), (Lines{"读写器并口通讯方式改变成功", "当前接口：0x378,全字节方式"}));
  EXPECT_EQ(config_byte_mode(), 0xF0);
  // The link stays as it was: still the serial port.
  EXPECT_TRUE(demo_->connected());
  EXPECT_EQ(demo_->last_connected().mode_value(), Mode::Serial);
}

TEST_F(DemoReader, ChangeWhileNotConnectedConnects) {
  start_on_com2();
  use(Mode::Serial, 1, 3);
  ASSERT_TRUE(demo_->change_connection());
  EXPECT_EQ(rec_.lines(), Lines{"当前接口：串口2,9600"});
  EXPECT_TRUE(demo_->connected());
}

TEST_F(DemoReader, ChangeToAnotherPortClosesAndConnectsThere) {
  connect_com2();
  use(Mode::Serial, 2, 3);  // COM3 leads nowhere
  ASSERT_TRUE(demo_->change_connection());
  EXPECT_EQ(rec_.lines(), failed(com(3)));
  EXPECT_FALSE(demo_->connected());
}

TEST_F(DemoReader, ASecondConnectionRequestWhileOneRunsIsDropped) {
  start_on_com2();
  use(Mode::Serial, 1, 3);
  auto first = std::async(std::launch::async, [&] { return demo_->connect(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(demo_->connect());
  EXPECT_FALSE(demo_->change_connection());
  EXPECT_TRUE(first.get());
  EXPECT_EQ(rec_.lines(), Lines{"当前接口：串口2,9600"});
}

}  // namespace
}  // namespace demo
