// The Win32 communications calls the COM-port transport uses. On Windows
// they are the system's own; elsewhere a small stand-in (comm_posix.cpp)
// provides them over a terminal device, written from what the transport
// expects of each call:
//
//   CreateFileA("COMn" or "\\.\COMn")  opens the device the port maps to:
//       KTIC_COMn if that variable is set, else /dev/ttyS{n-1}. A port that
//       another open holds fails with ERROR_ACCESS_DENIED.
//   SetupComm            accepted (the terminal driver sizes its own queues)
//   GetCommState/SetCommState   speed, 8 data bits, parity and stop bits,
//       XON/XOFF, as termios (raw otherwise). Mark parity with one stop bit
//       is the same frame on the line as no parity with two stop bits.
//   SetCommTimeouts      kept; ReadFile waits at most interval/total as set
//   SetCommMask          kept
//   PurgeComm            flushes the terminal's queues
//   ReadFile             reads what came within the time-outs; TRUE with 0
//                        bytes when nothing came; FALSE when the device failed
//   WriteFile            writes within the write time-out
//   WaitCommEvent        EV_TXEMPTY: waits for the output queue to drain,
//                        at most the write time-out
//   CloseHandle, GetTickCount, GetLastError, Sleep
#pragma once

#if defined(_WIN32)

#include <windows.h>

#else

#include <cstdint>

namespace ktic::win32 {

using DWORD = uint32_t;
using BOOL = int;
using BYTE = uint8_t;
using HANDLE = void *;
using LPCSTR = const char *;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(intptr_t(-1));

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_GEN_FAILURE = 31;

constexpr DWORD PURGE_TXABORT = 0x1;
constexpr DWORD PURGE_RXABORT = 0x2;
constexpr DWORD PURGE_TXCLEAR = 0x4;
constexpr DWORD PURGE_RXCLEAR = 0x8;
constexpr DWORD EV_TXEMPTY = 0x4;

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE TWOSTOPBITS = 2;

struct DCB {
  DWORD DCBlength = sizeof(DCB);
  DWORD BaudRate = 9600;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  BYTE ByteSize = 8;
  BYTE Parity = NOPARITY;
  BYTE StopBits = ONESTOPBIT;
  DCB() : fBinary(1), fParity(0), fOutX(0), fInX(0) {}
};

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void *security, DWORD disposition, DWORD flags,
                   HANDLE templ);
BOOL SetupComm(HANDLE h, DWORD in_queue, DWORD out_queue);
BOOL GetCommState(HANDLE h, DCB *dcb);
BOOL SetCommState(HANDLE h, DCB *dcb);
BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS *t);
BOOL SetCommMask(HANDLE h, DWORD mask);
BOOL PurgeComm(HANDLE h, DWORD flags);
BOOL ReadFile(HANDLE h, void *buf, DWORD len, DWORD *got, void *overlapped);
BOOL WriteFile(HANDLE h, const void *buf, DWORD len, DWORD *put, void *overlapped);
BOOL WaitCommEvent(HANDLE h, DWORD *event, void *overlapped);
BOOL CloseHandle(HANDLE h);
DWORD GetTickCount();
DWORD GetLastError();
void Sleep(DWORD ms);

}  // namespace ktic::win32

#endif
