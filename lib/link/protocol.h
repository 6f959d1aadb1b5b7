// Facts of the wire: the command bytes and card-type bytes the library sends,
// and the frame constants. Shared with the virtual reader, so that there is one
// definition of the wire.
//
// Request (host -> reader), n data bytes, n + 10 bytes in all:
//   AA cmd b2 L type p0 p1 p2 p3 data[n] BCC     L = 5 + n, b2 = 0x80 for CPU/SAM reset/APDU
// Response (reader -> host), N data bytes, N + 5 bytes in all:
//   55 status lenHi N data[N] BCC
// BCC: exclusive-or of every byte before it, so the whole frame xors to 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktic {

constexpr uint8_t kRequestLead = 0xAA;
constexpr uint8_t kResponseLead = 0x55;
constexpr size_t kRequestHeader = 9;      // bytes before the data
constexpr size_t kMaxRequestData = 250;   // L = 5 + n must fit one byte
constexpr size_t kMaxRequest = kRequestHeader + kMaxRequestData + 1;
constexpr size_t kResponseHeader = 4;     // bytes before the data
constexpr size_t kMaxResponseData = 255;  // counted by offset 3
constexpr size_t kRecvBuf = 260;          // a receive buffer holds a whole response
constexpr size_t kPiece = 144;            // most data bytes one read or write exchange moves

enum class Cmd : uint8_t {
  CpuReset = 0x20,
  CpuApdu = 0x21,
  CardBaud = 0x22,
  SamSelect = 0x23,
  Write = 0x60,
  Read = 0x61,
  WriteI2c = 0x62,
  CompareSc = 0x64,
  ReadSecurity = 0x65,
  WriteSc = 0x66,
  ReadErrCounter = 0x67,
  CompareEsc = 0x68,
  WriteProtectBit = 0x6D,
  ReadProtectBits = 0x6E,
  Protect = 0x6F,
  Sle4406Single = 0x70,
  Personalise4404 = 0x71,
  Personalise = 0x73,
  ReadProtection = 0x74,
  WriteProtection = 0x75,
  Erase = 0x76,
  ReadStatusReg = 0x77,
  EraseAll = 0x78,
  WriteAll = 0x79,
  FakeFuse = 0x80,
  Version = 0xB0,
  SetBaud = 0xB1,
  PowerOn = 0xB2,
  PowerOff = 0xB3,
  Beep = 0xB4,
  ComparePassword = 0xB5,
  WriteMemory = 0xB6,
  ReadMemory = 0xB7,
  Eject = 0xB8,
  Status = 0xB9,
};

enum class CardType : uint8_t {
  Cpu = 0x20,
  Sam = 0x21,
  At24c01a = 0x60,
  At24c02 = 0x61,
  At24c04 = 0x62,  // AT24C04 and AT24C08 share it
  At24c16 = 0x64,
  At24c32 = 0x65,
  At24c64 = 0x66,
  At93c46a = 0x68,
  At93c46 = 0x69,
  At93c57 = 0x6A,
  At93c66 = 0x6B,
  At45d041 = 0x6E,
  At88sc101 = 0x71,
  At88sc102 = 0x72,
  At88sc1604 = 0x73,  // AT88SC1604B too, told apart by parameter byte 0x0B
  Sle4418 = 0x76,
  Sle4428 = 0x77,
  Sle4442 = 0x79,  // SLE4432 too
  Sle4404 = 0x7A,
  Sle4406 = 0x7B,
  Reader = 0x80,
};

constexpr uint8_t byte(Cmd c) { return static_cast<uint8_t>(c); }
constexpr uint8_t byte(CardType t) { return static_cast<uint8_t>(t); }

// Reader status bytes that carry a meaning of their own.
constexpr uint8_t kStatusPassword = 0x83;  // device password in effect, not presented
constexpr uint8_t kStatusNoCard1 = 0x86;
constexpr uint8_t kStatusNoCard2 = 0x89;

}  // namespace ktic
