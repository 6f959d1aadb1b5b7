// The one table of result codes. Every failure the library returns is one
// of these, or -s for a reader status byte s.
#pragma once

#include "ktic.h"

namespace ktic {

enum Err : int {
  kOk = KT_OK,
  kErrConfig = KT_ERR_CONFIG,
  kErrDevice = KT_ERR_DEVICE,
  kErrLead = KT_ERR_LEAD,
  kErrSend = KT_ERR_SEND,
  kErrShort = KT_ERR_SHORT,
  kErrPassword = KT_ERR_PASSWORD,
  kErrTimeout = KT_ERR_TIMEOUT,
  kErrBcc = KT_ERR_BCC,
  kErrT1 = KT_ERR_T1,
  kErrNegative = KT_ERR_NEGATIVE,
  kErrPort = KT_ERR_PORT,
  kErrBccCheck = KT_ERR_BCC_CHECK,
  kErrNoSpeed = KT_ERR_NO_SPEED,
  kErrLeadWin = KT_ERR_LEAD_WIN,
  kErrLength = KT_ERR_LENGTH,
  kErrAddress = KT_ERR_ADDRESS,
  kErrBusy = KT_ERR_BUSY,
  // The reader object interface's own codes.
  kErrOptions = KT_ERR_OPTIONS,
  kErrArgument = KT_ERR_ARGUMENT,
  kErrClosed = KT_ERR_CLOSED,
  kErrCancelled = KT_ERR_CANCELLED,
  kErrCard = KT_ERR_CARD,
  kErrUnsupported = KT_ERR_UNSUPPORTED,
  kErrBuffer = KT_ERR_BUFFER,
  kErrHeld = KT_ERR_HELD,
  kErrMemory = KT_ERR_MEMORY,
  kErrInternal = KT_ERR_INTERNAL,
};

struct ErrorInfo {
  int code;
  const char *name;  // the KT_ERR_ macro name, for traces and --json
  const char *text;
};

// Table of every code the library itself produces (reader statuses aside).
extern const ErrorInfo kErrors[];
extern const int kErrorCount;

// Code of a reader status byte s != 0.
constexpr int status_code(unsigned s) { return -static_cast<int>(s); }

const ErrorInfo *find_error(int code);

// The barrier at the C interface: every exported function catches whatever
// its work threw and returns this instead, so that no exception crosses
// into a C caller (or ends a program such as pcscd). Called in a catch
// handler: kErrMemory for std::bad_alloc, kErrInternal for anything else.
int failed_call() noexcept;

}  // namespace ktic
