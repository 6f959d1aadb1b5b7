// A serial device is one handle's at a time, and a device named by its path
// is exactly that device: not one whose name the configuration file's rules
// (blanks dropped, lines cut at 59 characters) would have made of it.
#include "ktic.h"

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "system_fixture.h"

using namespace systest;

namespace {

using PortClaim = OpenReader;

TEST_F(PortClaim, ASecondOpenOfABusyDeviceIsRefusedAsInUse) {
  EXPECT_EQ(ic_init0(config().c_str(), 9600), KT_ERR_BUSY);
  EXPECT_EQ(ic_init_dev(link_path().c_str(), 9600), KT_ERR_BUSY);
  // The refusals left the open handle as it was.
  kt_int state;
  EXPECT_EQ(get_status(fd_, &state), 0);
  close();
  const int again = ic_init_dev(link_path().c_str(), 9600);
  ASSERT_GT(again, 0);
  EXPECT_EQ(get_status(again, &state), 0);
  EXPECT_EQ(ic_exit(again), 0);
}

TEST_F(PortClaim, ADeviceThatAnotherProgramHoldsIsRefused) {
  close();
  // Another program holds the device the way this library does.
  const int other = ::open(link_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(ic_init(config().c_str(), 9600), KT_ERR_BUSY);
  ::close(other);
  EXPECT_GT(open(), 0);
}

// Two readers: the one at the path asked for, and a decoy at the path the
// configuration file's rules would have turned it into.
class DevicePath : public ::testing::Test {
 protected:
  void start(ktic::sim::VirtualReader *&r, const std::string &link) {
    ktic::sim::Options o;
    o.link = link;
    readers_.push_back(std::make_unique<ktic::sim::VirtualReader>(o));
    std::string err;
    ASSERT_TRUE(readers_.back()->start(&err)) << err;
    r = readers_.back().get();
  }
  // Opens `wanted` by its path and asks for the status: the reader there
  // answers, the decoy hears nothing.
  void opens_exactly(const std::string &wanted, const std::string &decoy) {
    ktic::sim::VirtualReader *right = nullptr, *wrong = nullptr;
    start(right, wanted);
    start(wrong, decoy);
    ASSERT_TRUE(right && wrong);
    const int fd = ic_init_dev(wanted.c_str(), 9600);
    ASSERT_GT(fd, 0);
    kt_int state;
    EXPECT_EQ(get_status(fd, &state), 0);
    EXPECT_EQ(ic_exit(fd), 0);
    EXPECT_EQ(right->counters().answered, 1u);
    EXPECT_EQ(wrong->counters().answered, 0u);
  }
  void TearDown() override { readers_.clear(); }

  TempDir dir_;
  std::vector<std::unique_ptr<ktic::sim::VirtualReader>> readers_;
};

TEST_F(DevicePath, APathWithBlanks) {
  std::filesystem::create_directories(dir_.file("some dir"));
  opens_exactly(dir_.file("some dir/my L"), dir_.file("some dir/myL"));
}

TEST_F(DevicePath, APathLongerThanAConfigurationLine) {
  const std::string wanted = dir_.file(std::string(90, 'r'));
  ASSERT_GT(wanted.size(), 59u);
  opens_exactly(wanted, wanted.substr(0, 59));
}

TEST_F(DevicePath, APathThatIsNoDeviceFails) {
  EXPECT_EQ(ic_init_dev(dir_.file("absent").c_str(), 9600), KT_ERR_PORT);
  EXPECT_EQ(ic_init_dev("", 9600), KT_ERR_PORT);
  EXPECT_EQ(ic_init_dev(nullptr, 9600), KT_ERR_PORT);
}

}  // namespace

#endif
