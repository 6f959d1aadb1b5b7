// The parallel port through Linux's ppdev driver (/dev/parportN). The port is
// opened exclusively and claimed for as long as the library holds it.
//
// ppdev writes the control lines (bits 0-3) and the data direction (bit 5)
// with separate requests, so a control write becomes a direction change when
// bit 5 differs from the last one, then the four lines. A read of the control
// register gives the lines and the direction as last set.
#include <errno.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/errors.h"
#include "platform/portio.h"

namespace ktic {

namespace {

constexpr uint8_t kLines = 0x0F;
constexpr uint8_t kInput = 0x20;

class PpdevPort final : public PortIo {
 public:
  explicit PpdevPort(int fd) : fd_(fd) {}
  ~PpdevPort() override {
    ::ioctl(fd_, PPRELEASE);
    ::close(fd_);
  }

  uint8_t read(LptReg r) override {
    unsigned char v = 0;
    switch (r) {
      case LptReg::Data:
        if (::ioctl(fd_, PPRDATA, &v) != 0) v = 0;
        break;
      case LptReg::Status:
        if (::ioctl(fd_, PPRSTATUS, &v) != 0) v = 0;
        break;
      case LptReg::Control:
        if (::ioctl(fd_, PPRCONTROL, &v) != 0) v = 0;
        v = static_cast<unsigned char>((v & kLines) | (input_ ? kInput : 0));
        break;
    }
    return v;
  }

  void write(LptReg r, uint8_t v) override {
    unsigned char b = v;
    switch (r) {
      case LptReg::Data:
        ::ioctl(fd_, PPWDATA, &b);
        break;
      case LptReg::Status:
        break;  // read only
      case LptReg::Control: {
        const bool input = (v & kInput) != 0;
        if (input != input_) {
          int dir = input ? 1 : 0;
          if (::ioctl(fd_, PPDATADIR, &dir) == 0) input_ = input;
        }
        b = static_cast<unsigned char>(v & kLines);
        ::ioctl(fd_, PPWCONTROL, &b);
        break;
      }
    }
  }

 private:
  int fd_;
  bool input_ = false;
};

}  // namespace

std::unique_ptr<PortIo> open_ppdev_port(const std::string &device, int *code) {
  const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *code = (errno == EBUSY) ? kErrBusy : kErrPort;
    return nullptr;
  }
  // Exclusive: no other driver may share the port while the reader is on it.
  if (::ioctl(fd, PPEXCL) != 0 || ::ioctl(fd, PPCLAIM) != 0) {
    *code = (errno == EBUSY) ? kErrBusy : kErrPort;
    ::close(fd);
    return nullptr;
  }
  int mode = IEEE1284_MODE_COMPAT;
  ::ioctl(fd, PPSETMODE, &mode);
  int forward = 0;
  ::ioctl(fd, PPDATADIR, &forward);
  return std::make_unique<PpdevPort>(fd);
}

}  // namespace ktic
