// Every text the demo shows a person, in UTF-8, in one table. Lines with a
// number or a port in them hold printf-style fields; line() fills them.
#pragma once

#include <string>

namespace demo {

enum class Text {
  // Window and device information
  Title,
  SoftwareVersion,
  ErrorWarning,
  SettingsOpenFailed,
  SettingsRepaired,
  FileOpenFailed,
  // Connection
  ReleasePortFailed,
  PortBusy,             // %d: COM number 1..4
  ConnectFailed,
  SerialInterface,      // %d: COM number, %ld: line speed
  ParallelInterface,    // %s: "0x378"/"0x278", %s: full-/half-byte word
  FullByte,
  HalfByte,
  PasswordInEffect,
  ReadVersionFailed,
  ReadSerialFailed,
  CheckingSerial,       // %d: step number, %d: COM number
  Checking378,
  Checking278,
  SetSpeedFailed,
  SerialSpeedChanged,
  ParallelModeChanged,
  // Automatic card test
  CommunicationError,
  InsertCard,
  UnknownCard,
  // Reader settings
  CountChangeFailed,
  CountChanged,
  CountMismatch,
  BeepFailed,
  PasswordPrompt1,
  PasswordPrompt2,
  NotHex,
  PasswordChanged,
  PasswordChangeFailed,
  PasswordCompared,
  PasswordCompareFailed,
  PasswordRead,
  PasswordReadFailed,
  CompareFirst,
  PasswordModeOn,
  PasswordModeOnNotice,
  PasswordModeOnFailed,
  PasswordModeOff,
  PasswordModeOffFailed,
  NoteWritten,
  NoteWriteFailed,
  NoteReadFailed,
  NoteRead,
  EjectDone,
  EjectFailed,
};

// The text as it stands (fields unfilled).
const char *text(Text t);

// The text with its fields filled, printf-style.
std::string line(Text t, ...);

}  // namespace demo
