// The CPU and SAM card page without its widgets: reset, send a command in a
// T=1 block, eject, the four command slots and the twelve-entry history kept
// in the settings file, and the page's keys.
//
// Reset, send and eject reach the reader: the window runs them on a worker.
// Each takes the card-operation lock within 1 ms and does nothing when
// another operation holds it; what it has to say arrives as result lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cpu_command.h"
#include "page_recorder.h"
#include "texts.h"

namespace demo {

class Demo;
class SettingsFile;

// The CPU list's entries: the card in the slot or the SAM in its socket.
enum class CpuTarget { Card = 0, Sam = 1 };

// What the page tells its window, from whatever thread it runs on.
class CpuPageEvents {
 public:
  virtual ~CpuPageEvents() = default;
  // One new line of the result list.
  virtual void result_line(const std::string &line) = 0;
};

// The page's keys.
enum class CpuKey { F2, F3, F4, F5, F6, F7, F8, F9, F12, PageUp, PageDown, Escape };

class CpuPage {
 public:
  static constexpr int kSlots = 4;
  static constexpr int kHistory = 12;
  static constexpr size_t kEntrySize = 300;  // a length byte, then the command

  CpuPage(Demo &demo, CpuPageEvents &events, CpuTarget target);

  CpuTarget target() const { return target_; }
  // "  K&T公司IC卡演示程序", 25 blanks, "CPU Card" or "SAM Card".
  std::string title() const;

  // While set, every successful reset (as cpu_reset or sam_reset) and every
  // command the card or SAM carried out (as cpu_transmit or sam_transmit:
  // the command, expecting the status word it was answered with) is offered
  // to the recorder; nullptr: not recording. A replay speaks the block
  // protocol afresh, whatever blocks the page sent.
  void set_recorder(CallRecorder *r) { recorder_ = r; }

  // ---- on a worker: false when the card-operation lock was busy ----
  // "复位": the answer to reset, or the error's code.
  bool reset();
  // "发送": NAD and PCB of two digits each and the command's digits; an
  // empty command does nothing, a bad input says so and sends nothing. An
  // empty PCB leaves the blocks to the library (cpu_transmit, sam_transmit),
  // which keeps the sequence numbers and chains long commands and replies.
  bool send(const std::string &nad, const std::string &pcb, const std::string &command_digits);
  // "弹卡".
  bool eject();

  // ---- on the window's thread ----
  // A key with the command's digits as they stand; the digits the command
  // boxes are to show when the key loads a command (Esc: none at all).
  std::optional<std::string> key(CpuKey k, const std::string &command_digits);
  int write_index() const { return write_; }
  int read_index() const { return read_; }

 private:
  bool transmit(const std::string &command_digits);
  void say(const std::string &line) { events_.result_line(line); }
  // The command's bytes, or a line saying why not.
  std::optional<std::vector<uint8_t>> command_bytes(const std::string &digits);
  bool store(size_t offset, const std::string &digits);
  std::string load(size_t offset);
  void record(const char *name, std::vector<long> args, std::vector<uint8_t> data, std::string sw = "");
  void record_command(const std::vector<uint8_t> &command, uint8_t sw1, uint8_t sw2);

  Demo &demo_;
  CpuPageEvents &events_;
  CpuTarget target_;
  CallRecorder *recorder_ = nullptr;
  int write_ = 0;
  int read_ = 0;
};

// Where slot k (1..4) and history entry i (0..11) sit in the settings file.
size_t slot_offset(int k);
size_t history_offset(int i);

}  // namespace demo
