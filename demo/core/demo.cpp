// Start-up, settings and the connection procedures.
#include "demo.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ktic.h"
#include "texts.h"

namespace demo {

namespace {

constexpr auto kLockTry = std::chrono::milliseconds(1);
// The connection procedure lets the port's last user settle first.
constexpr auto kSettle = std::chrono::milliseconds(150);

constexpr size_t kVersionLen = 18;
constexpr size_t kSerialLen = 16;

// A zero-terminated text of at most n bytes.
std::string text_of(const unsigned char *buf, size_t n) {
  size_t len = 0;
  while (len < n && buf[len] != 0) ++len;
  return std::string(reinterpret_cast<const char *>(buf), len);
}

// "COM2=/dev/ttyS1": the device a COM port (0-based) opens, as the
// library's serial transport maps it on this system.
std::string serial_device(int port_index) {
  const std::string com = "COM" + std::to_string(port_index + 1);
  const std::string var = "KTIC_" + com;
  if (const char *dev = std::getenv(var.c_str())) return com + "=" + dev;
  return com + "=/dev/ttyS" + std::to_string(port_index);
}

std::string all_devices() {
  std::string out;
  for (int port = 0; port < kSerialPortCount; ++port) out += serial_device(port) + ", ";
  return out + kParallelPortNames[0] + ", " + kParallelPortNames[1];
}

}  // namespace

Demo::Demo(DemoEvents &events, std::string dir) : events_(events), dir_(std::move(dir)) {}

Demo::~Demo() { disconnect(); }

bool Demo::open_settings(std::string *error) {
  SettingsFile::Opened how = SettingsFile::Opened::Existing;
  file_ = SettingsFile::open(dir_, &how, error);
  if (!file_) return false;
  {
    std::lock_guard<std::mutex> l(state_mu_);
    settings_ = file_->load();
  }
  if (how == SettingsFile::Opened::Repaired) say(text(Text::SettingsKeptBad));
  events_.settings_changed();
  return true;
}

void Demo::save_settings() {
  if (file_) file_->store(settings());
}

ConnectionSettings Demo::settings() const {
  std::lock_guard<std::mutex> l(state_mu_);
  return settings_;
}

void Demo::set_settings(const ConnectionSettings &s) {
  std::lock_guard<std::mutex> l(state_mu_);
  settings_ = s;
}

ConnectionSettings Demo::last_connected() const {
  std::lock_guard<std::mutex> l(state_mu_);
  return last_;
}

int Demo::handle() const {
  std::lock_guard<std::mutex> l(state_mu_);
  return icdev_;
}

bool Demo::password_locked() const {
  std::lock_guard<std::mutex> l(state_mu_);
  return locked_;
}

DeviceTexts Demo::device_texts() const {
  std::lock_guard<std::mutex> l(state_mu_);
  DeviceTexts t{text(Text::SoftwareVersion), "", ""};
  if (icdev_ >= 1 && !locked_) {
    t.hardware = hardware_;
    t.serial = serial_;
  }
  return t;
}

long Demo::issue_count() {
  std::lock_guard<std::mutex> r(reader_);
  int dev = handle();
  if (dev < 1 || password_locked()) return 0;
  kt_long count = 0;
  return val_read(dev, &count) == 0 ? count : 0;
}

CardSelection Demo::card_selection() const {
  std::lock_guard<std::mutex> l(state_mu_);
  return card_;
}

void Demo::select_card(CardSelection s) {
  std::lock_guard<std::mutex> l(state_mu_);
  card_ = s;
}

void Demo::set_handle(int h) {
  std::lock_guard<std::mutex> l(state_mu_);
  icdev_ = h;
}

void Demo::set_locked(bool on) {
  std::lock_guard<std::mutex> l(state_mu_);
  locked_ = on;
}

void Demo::clear_texts() {
  std::lock_guard<std::mutex> l(state_mu_);
  hardware_.clear();
  serial_.clear();
}

std::string Demo::serial_line(int port_index, long speed) const {
  return line<Text::SerialInterface>(port_index + 1, speed);
}

std::string Demo::parallel_line(const ConnectionSettings &s) const {
  return line<Text::ParallelInterface>(s.parallel_name(), text(s.full_byte() ? Text::FullByte : Text::HalfByte));
}

// Closes the open port; false (and the handle kept) when the close fails.
bool Demo::close_port() {
  int dev = handle();
  if (dev < 1) return true;
  if (ic_exit(dev) != 0) return false;
  set_handle(-1);
  return true;
}

void Demo::disconnect() {
  std::lock_guard<std::mutex> c(connection_lock_);
  std::lock_guard<std::mutex> r(reader_);
  close_port();
}

namespace {

// The lock if it can be had within kLockTry; a lock that owns nothing
// otherwise. Polled rather than a timed mutex's timed wait, which the
// thread checker cannot follow.
std::unique_lock<std::mutex> lock_within_try(std::mutex &m) {
  std::unique_lock<std::mutex> l(m, std::try_to_lock);
  const auto deadline = std::chrono::steady_clock::now() + kLockTry;
  while (!l.owns_lock() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    l.try_lock();
  }
  return l;
}

}  // namespace

std::unique_lock<std::mutex> Demo::try_card_operation() { return lock_within_try(reader_); }

bool Demo::connect() {
  std::unique_lock<std::mutex> c = lock_within_try(connection_lock_);
  if (!c.owns_lock()) return false;
  std::this_thread::sleep_for(kSettle);
  std::lock_guard<std::mutex> r(reader_);
  connect_locked();
  return true;
}

void Demo::connect_locked() {
  if (handle() >= 1) {
    bool closed = close_port();
    set_handle(-1);  // not connected, whether the close worked or not
    if (!closed) {
      say(text(Text::ReleasePortFailed));
      return;
    }
  }
  set_locked(false);
  const ConnectionSettings s = settings();
  switch (s.mode_value()) {
    case Mode::Serial: connect_serial(s); break;
    case Mode::Parallel: connect_parallel(s); break;
    case Mode::Automatic: detect(); break;
  }
  if (handle() >= 1 && !password_locked()) read_device_texts();
  {
    std::lock_guard<std::mutex> l(state_mu_);
    last_ = settings_;
  }
  events_.repaint();
}

void Demo::connect_serial(const ConnectionSettings &s) {
  const long speed = s.line_speed();
  int dev = ic_init(s.serial_port, speed);
  if (dev < 0) {
    if (dev == KT_ERR_BUSY) say(line<Text::PortBusy>(s.serial_port + 1));
    say_connect_failed(serial_device(s.serial_port));
    return;
  }
  take_if_answering(dev, serial_line(s.serial_port, speed), false, serial_device(s.serial_port));
}

void Demo::connect_parallel(const ConnectionSettings &s) {
  int dev = ic_init(static_cast<kt_int>(s.parallel_base()), s.transfer_value());
  if (dev < 1) {
    say_connect_failed(s.parallel_name());
    return;
  }
  take_if_answering(dev, parallel_line(s), true, s.parallel_name());
}

// An opened port becomes the connection when the reader answers its status
// (a password in effect is an answer too); otherwise it is closed again.
void Demo::take_if_answering(int dev, const std::string &connected, bool clear_texts_when_locked,
                             const std::string &tried) {
  set_handle(dev);
  kt_int state = 0;
  int rc = get_status0(dev, &state);
  if (rc != 0 && rc != KT_ERR_PASSWORD) {
    ic_exit(dev);
    set_handle(-1);
    say_connect_failed(tried);
    return;
  }
  if (rc == KT_ERR_PASSWORD && clear_texts_when_locked) clear_texts();
  say(connected);
  if (rc == KT_ERR_PASSWORD) {
    say(text(Text::PasswordInEffect));
    set_locked(true);
    events_.password_mode_shown(true);
  }
}

// Automatic detection: COM1 to COM4 at whatever speed the reader answers,
// then the parallel ports at 0x378 and 0x278.
void Demo::detect() {
  bool locked = false;
  for (int port = 0; port < kSerialPortCount; ++port) {
    say(line<Text::CheckingSerial>(port + 1, port + 1));
    const long speed = chk_baud(static_cast<kt_int>(port));
    if (speed == KT_ERR_BUSY) say(line<Text::PortBusy>(port + 1));
    if (speed <= 0) continue;
    int dev = ic_init(static_cast<kt_int>(port), speed);
    if (dev < 1) continue;
    kt_int state = 0;
    int rc = get_status0(dev, &state);
    if (rc != 0 && rc != KT_ERR_PASSWORD) {
      ic_exit(dev);
      continue;
    }
    set_handle(dev);
    if (rc == KT_ERR_PASSWORD) {
      clear_texts();
      locked = true;
    }
    {
      std::lock_guard<std::mutex> l(state_mu_);
      settings_.mode = static_cast<uint8_t>(Mode::Serial);
      settings_.serial_port = static_cast<uint8_t>(port);
      settings_.speed_index = speed_index_of(speed);
    }
    events_.settings_changed();
    say(serial_line(port, speed));
    if (locked) {
      say(text(Text::PasswordInEffect));
      set_locked(true);
      events_.password_mode_shown(true);
    }
    return;
  }

  say(text(Text::Checking378));
  int port_index = 0;
  long r = chk_baud(static_cast<kt_int>(kParallelPorts[0]));
  if (r < 0) {
    say(text(Text::Checking278));
    port_index = 1;
    r = chk_baud(static_cast<kt_int>(kParallelPorts[1]));
  }
  if (r >= 0) {
    ConnectionSettings s;
    {
      std::lock_guard<std::mutex> l(state_mu_);
      settings_.mode = static_cast<uint8_t>(Mode::Parallel);
      settings_.parallel_port = static_cast<uint8_t>(port_index);
      settings_.parallel_transfer = static_cast<uint8_t>(1 - r);
      s = settings_;
    }
    events_.settings_changed();
    int dev = ic_init(static_cast<kt_int>(kParallelPorts[port_index]), r);
    if (dev >= 1) set_handle(dev);
    say(parallel_line(s));
  }
  int dev = handle();
  if (dev < 1) {
    say_connect_failed(all_devices());
    return;
  }
  kt_int state = 0;
  int rc = get_status0(dev, &state);
  if (rc == KT_ERR_PASSWORD) {
    clear_texts();
    say(text(Text::PasswordInEffect));
    set_locked(true);
    events_.password_mode_shown(true);
  } else if (rc != 0) {
    ic_exit(dev);
    set_handle(-1);
    say_connect_failed(all_devices());
  }
}

// The failure, and on the next line what was tried: a user without a
// reader on /dev/ttyS0 learns where to point KTIC_COMn.
void Demo::say_connect_failed(const std::string &tried) {
  say(text(Text::ConnectFailed));
  say(line<Text::DevicesTried>(tried));
}

void Demo::read_device_texts() {
  const int dev = handle();
  unsigned char ver[kVersionLen + 1] = {};
  std::string hw, sn;
  if (srd_ver(dev, kVersionLen, ver) != 0)
    say(text(Text::ReadVersionFailed));
  else
    hw = text_of(ver, kVersionLen);
  unsigned char snr[kSerialLen + 1] = {};
  if (srd_snr(dev, kSerialLen, snr) != 0)
    say(text(Text::ReadSerialFailed));
  else
    sn = text_of(snr, kSerialLen);
  std::lock_guard<std::mutex> l(state_mu_);
  hardware_ = hw;
  serial_ = sn;
}

bool Demo::change_connection() {
  std::unique_lock<std::mutex> c = lock_within_try(connection_lock_);
  if (!c.owns_lock()) return false;
  const ConnectionSettings s = settings();
  const ConnectionSettings last = last_connected();
  const bool mode_changed = s.mode != last.mode;
  bool reconnect = false;
  {
    std::lock_guard<std::mutex> r(reader_);
    const int dev = handle();
    const bool new_port = (s.mode_value() == Mode::Serial && s.serial_port != last.serial_port) ||
                          (s.mode_value() == Mode::Parallel && s.parallel_port != last.parallel_port);
    if (dev < 1) {
      reconnect = true;
    } else if (new_port) {
      if (!close_port()) {
        say(text(Text::ReleasePortFailed));
        return true;
      }
      reconnect = true;
    } else {
      if (s.mode_value() != Mode::Automatic) {
        const long value = s.mode_value() == Mode::Serial ? s.line_speed() : s.transfer_value();
        if (set_baud(dev, value) != 0) {
          say(text(Text::SetSpeedFailed));
          return true;
        }
      }
      if (mode_changed && s.mode_value() != Mode::Automatic) {
        // The reader took the new value over the present link: say so.
        events_.line_speed_changed();
        if (s.mode_value() == Mode::Serial) {
          say(text(Text::SerialSpeedChanged));
          say(serial_line(s.serial_port, s.line_speed()));
        } else {
          say(text(Text::ParallelModeChanged));
          say(parallel_line(s));
        }
        return true;
      }
      if (!close_port()) {
        say(text(Text::ReleasePortFailed));
        return true;
      }
      reconnect = true;
    }
  }
  c.unlock();
  if (reconnect) connect();
  return true;
}

}  // namespace demo
