/*
 * Holds the text for every result code and turns codes back into text. find_error walks kErrors
 * for an exact match; ktic_strerror tries that first, then reads -255..-1 as a reader status byte
 * s reported as -s, and otherwise returns a fixed text. failed_call turns the exception being
 * handled into a code, so it must run inside a catch handler.
 */
#include "common/errors.h"

#include <cstdio>
#include <new>

namespace ktic {

// find_error returns the first entry whose code matches, so a second entry with the same code
// would never be found.
const ErrorInfo kErrors[] = {
    {KT_OK, "KT_OK", "success"},
    {KT_ERR_CONFIG, "KT_ERR_CONFIG", "the configuration file cannot be opened"},
    {KT_ERR_DEVICE, "KT_ERR_DEVICE", "the device named by the configuration file cannot be opened"},
    {KT_ERR_LEAD, "KT_ERR_LEAD", "the reply does not begin with 0x55, or a byte read failed"},
    {KT_ERR_SEND, "KT_ERR_SEND", "a byte cannot be sent, or what was read back differs from what was written"},
    {KT_ERR_SHORT, "KT_ERR_SHORT", "the reply carried fewer data bytes than the request needs"},
    {KT_ERR_PASSWORD, "KT_ERR_PASSWORD", "the device password is in effect and has not been presented"},
    {KT_ERR_TIMEOUT, "KT_ERR_TIMEOUT", "no byte arrived within the wait"},
    {KT_ERR_BCC, "KT_ERR_BCC", "the reply's check byte is wrong, or the card is not of the type tested"},
    {KT_ERR_T1, "KT_ERR_T1", "the card broke the T=1 block protocol, and the exchange was given up"},
    {KT_ERR_NEGATIVE, "KT_ERR_NEGATIVE", "the counter would go below zero"},
    {KT_ERR_PORT, "KT_ERR_PORT", "the port cannot be opened or set up, or the reader did not answer"},
    {KT_ERR_BCC_CHECK, "KT_ERR_BCC_CHECK", "check byte test failed"},
    {KT_ERR_NO_SPEED, "KT_ERR_NO_SPEED", "no line speed answered"},
    {KT_ERR_LEAD_WIN, "KT_ERR_LEAD_WIN", "the reply does not begin with 0x55"},
    {KT_ERR_LENGTH, "KT_ERR_LENGTH", "a length or count is out of range"},
    {KT_ERR_ADDRESS, "KT_ERR_ADDRESS", "an address is out of range"},
    {KT_ERR_BUSY, "KT_ERR_BUSY", "the port is in use"},
    {KT_ERR_OPTIONS, "KT_ERR_OPTIONS", "the options have a size or a value this library does not take"},
    {KT_ERR_ARGUMENT, "KT_ERR_ARGUMENT", "a required pointer is missing, or an argument has no meaning here"},
    {KT_ERR_CLOSED, "KT_ERR_CLOSED", "the reader is closed"},
    {KT_ERR_CANCELLED, "KT_ERR_CANCELLED", "the wait was cancelled"},
    {KT_ERR_CARD, "KT_ERR_CARD", "no card of that name is known"},
    {KT_ERR_UNSUPPORTED, "KT_ERR_UNSUPPORTED", "the card or this build has no such operation"},
    {KT_ERR_BUFFER, "KT_ERR_BUFFER", "the buffer is too small for the answer"},
    {KT_ERR_HELD, "KT_ERR_HELD", "another thread held the reader for longer than the wait"},
    {KT_ERR_MEMORY, "KT_ERR_MEMORY", "the library ran out of memory"},
    {KT_ERR_INTERNAL, "KT_ERR_INTERNAL", "an unexpected failure inside the library"},
};
// Derived from the array itself, so adding an entry needs no other change.
const int kErrorCount = sizeof(kErrors) / sizeof(kErrors[0]);

const ErrorInfo *find_error(int code) {
  for (int i = 0; i < kErrorCount; ++i)
    if (kErrors[i].code == code) return &kErrors[i];
  return nullptr;
}

int failed_call() noexcept {
  try {
    // The bare throw rethrows the exception currently being handled; with none in flight it calls
    // std::terminate.
    throw;
  } catch (const std::bad_alloc &) {
    return kErrMemory;
  } catch (...) {
    return kErrInternal;
  }
}

}  // namespace ktic

extern "C" const char *ktic_strerror(int code) try {
  if (const ktic::ErrorInfo *e = ktic::find_error(code)) return e->text;
  if (code < 0 && code >= -255) {
    // One text per reader status byte, built once (thread-safe static init).
    struct StatusTexts {
      char t[256][40];
      StatusTexts() {
        for (int s = 0; s < 256; ++s) std::snprintf(t[s], sizeof t[s], "the reader answered status 0x%02X", s);
      }
    };
    static const StatusTexts texts;
    // Example: code -131 gives index 131, the text "the reader answered status 0x83"; its 31
    // characters and terminator fit the 40-byte slot.
    return texts.t[-code];
  }
  // Codes in neither the table nor -255..-1 end here, and the function-try-block returns the same
  // text if anything throws.
  return "unknown result code";
} catch (...) { return "unknown result code"; }
