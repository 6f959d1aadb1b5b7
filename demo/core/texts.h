// Every text the demo shows a person, in UTF-8, in one table. Lines with a
// number or a port in them hold printf-style fields; line() fills them.
#pragma once

#include <cstddef>
#include <string>

namespace demo {

enum class Text {
  // Window and device information
  Title,
  SoftwareVersion,
  ErrorWarning,
  SettingsOpenFailed,
  SettingsRepaired,
  SettingsKeptBad,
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
  // The main form's captions, labels and buttons
  GroupDeviceInfo,
  LabelSoftware,
  LabelHardware,
  LabelSerial,
  GroupDeviceOps,
  GroupCardType,
  Connect,              // the connection group's caption and its button
  GroupMessages,
  Exit,
  AtmelSeries,
  SiemensSeries,
  CpuSeries,
  AutoCardTest,
  CardOperation,
  IdCodes,
  SerialMode,
  ParallelMode,
  AutomaticMode,
  ChangeConnection,
  ComPort,              // %d: COM number 1..4
  // The reader-settings group
  LabelCount,
  LabelBeep,
  LabelPassword,
  PasswordInEffectBox,
  LabelNote,
  ChangeCount,
  DoBeep,
  ReadPassword,
  ChangePassword,
  ComparePassword,
  WriteNote,
  ReadNote,
  Eject,
  // The identification-code editor
  IdCodeEditorTitle,
  Add,
  Delete,
  Ok,
  Cancel,
  // The CPU and SAM card page
  CpuCardName,          // the page title's last words, by target
  SamCardName,
  LabelKey,
  LabelData,
  LabelResult,
  LabelCommand,
  LabelNad,
  LabelPcb,
  LabelLen,
  DesEncrypt,
  DesDecrypt,
  CpuReset,
  CpuSend,
  CpuEject,
  PageBack,
  ResultsCaption,
  ResultsHeading,
  CpuResetFailed,       // %d: the library's code
  CpuSendFailed,        // %d: the library's code
  InputNotHex,
  KeyDigitCount,
  DataDigitCount,
  CommandTooLong,       // %d: most command bytes a slot holds
  // Memory-card pages: buttons and displays
  PageReadCard,
  PageWriteCard,
  PageWriteAll,
  PageEraseCard,
  PageEjectCard,
  PageReturn,
  LabelAddress,
  LabelPage,
  AddressValue,         // %ld: offset in the page, %ld: card address
  PageValue,            // %d: page number - 1
  // Memory-card pages: status lines
  Reading,
  ReadDone,
  ReadFailed,
  EnterDataFirst,
  Writing,
  WriteDone,
  WriteFailed,
  Erasing,
  EraseDone,
  EraseFailed,
  EraseError,
  TooMuchInput,
  CardPasswordIs,       // %02x x3: the code's bytes
  CardPasswordReadFailed,
  ErrorCountIs,         // %d: the error counter
  ErrorCountReadFailed,
  VerifyDone,
  VerifyFailed,
  ChangeDone,
  ChangeFailed,
  FuseDone,
  FuseFailed,
  UnfuseDone,
  UnfuseFailed,
  PersonaliseDone,
  PersonaliseFailed,
  // Memory-card pages: the password entry
  PasswordEntryTitle,
  PasswordEntryLabel,
  Confirm,
  PasswordDigitCount,   // %d: the digits the command takes
  PasswordNotHex,
  // Memory-card pages: menus (the zone-password items are zone names too)
  MenuVerify,
  MenuChange,
  MenuVerifyUser,
  MenuVerifyZone1,
  MenuVerifyZone2,
  MenuVerifyZone3,
  MenuVerifyZone4,
  MenuChangeUser,
  MenuChangeZone1,
  MenuChangeZone2,
  MenuChangeZone3,
  MenuChangeZone4,
  MenuVerifyErase,
  MenuChangeErase,
  MenuFuse,
  MenuUnfuse,
  MenuPersonalise,
  MenuReadWithProtection,
  MenuWriteWithProtection,
  MenuWriteProtectionOnly,
  MenuReadProtection,
  MenuWriteProtection,
  MenuHelp,
  // Memory-card pages: zone names
  ZoneManufacturer,
  ZoneIssuer,
  ZoneUserPassword,
  ZoneErrorCounter,
  ZoneCodeProtected,
  ZoneControl1,
  ZoneControl2,
  ZoneControl,
  ZoneApp,
  ZoneApp1,
  ZoneApp2,
  ZoneApp3,
  ZoneApp4,
  ZonePassword1,
  ZonePassword2,
  ZonePassword3,
  ZonePassword4,
  ZoneErasePassword1,
  ZoneErasePassword2,
  ZoneErasePassword3,
  ZoneErasePassword4,
  ZoneEraseCounter2,
  ZoneTest,
  ZoneMakerCode,
  ZoneMemo,
  ZoneErasePassword,
  ZoneEraseCounter,
  ZoneControlBit,
  ZoneTestBits,
  ZoneUserOwn,
  ZoneErrorCounter4406,
  ZoneUserPassword4406,
  ZoneUserCode,
  ZoneWriteProtected,
  // Help and what is still to come
  HelpTitle,
  CardPagesLater,
  // Card issuing: the issue dialog, the overwrite dialog and the issue lines
  IssueTitle,
  IssueFileName,
  IssueBrowse,
  IssueFileFilter,
  IssueStartRecording,
  IssueEndRecording,
  IssueStartIssuing,    // the radio button and the line the page shows
  IssueEndIssuing,
  IssueFileNameTooLong, // %d: the most characters
  OverwriteTitle,
  OverwriteFileExists,
  OverwriteCreateAnother,
  OverwriteConfirm,
  IssueCreateFileFailed,
  IssueOverwriteFailed,
  RecordingStarted,
  RecordingEnded,
  IssueChangeCard,
  IssueFailedAt,        // %llu: the failed statement, from 0
  IssuedCount,          // %lld: the card's number
  IssuingEnded,
  IssueStatusFailed,
  IssueBusy,
  IssueNotRecorded,     // %s: why a page's call was left out of the recording
  IssueFileBeingRecorded,
};

// One past the last text.
constexpr size_t kTextCount = static_cast<size_t>(Text::IssueFileBeingRecorded) + 1;

// The text as it stands (fields unfilled).
const char *text(Text t);

// The text with its fields filled, printf-style.
std::string line(Text t, ...);

}  // namespace demo
