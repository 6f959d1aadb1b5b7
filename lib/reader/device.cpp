// Commands addressed to the reader itself: card status, power, eject, beeper,
// serial number and the general-purpose memory.
#include "common/errors.h"
#include "common/flavour.h"
#include "common/reader_map.h"
#include "link/blocks.h"
#include "link/exchange.h"

namespace ktic {

namespace {

// One status query. The no-card statuses are a card state of 0.
int status_attempt(int icdev, const Request &req, kt_int &state) {
  Response r;
  if (int rc = transact(icdev, req, r); rc != 0) return rc;
  if (r.status() == kStatusNoCard1 || r.status() == kStatusNoCard2) {
    state = 0;
    return kOk;
  }
  if (r.status() != 0) return status_code(r.status());
  uint8_t s;
  if (int rc = take(r, &s, 1); rc != 0) return rc;
  state = static_cast<kt_int>(s <= 3 ? s : 1);
  return kOk;
}

int simple(int icdev, Cmd cmd) { return exchange(icdev, Request(cmd, CardType::Reader)); }

// Checks an address and length inside the general-purpose memory.
int check_general(int offset, int len) {
  return check_range(offset, len, reader_map::kGeneralSize - 1, reader_map::kGeneralSize);
}

const BlockTarget kReadGeneral{Cmd::ReadMemory, CardType::Reader};
const BlockTarget kWriteGeneral{Cmd::WriteMemory, CardType::Reader};

}  // namespace

}  // namespace ktic

using namespace ktic;

extern "C" {

kt_int get_status0(int icdev, kt_int *state) try {
  ktic::CallHold call;
  kt_int s = 0;
  int rc = status_attempt(icdev, Request(Cmd::Status, CardType::Reader), s);
  if (rc == 0 && state) *state = s;
  return call(rc);
} catch (...) { return ktic::failed_call(); }

kt_int get_status(int icdev, kt_int *state) try {
  ktic::CallHold call;
  const Request req(Cmd::Status, CardType::Reader);
  constexpr int kAttempts = kFlavour == Flavour::Windows ? 3 : 4;
  kt_int s = 0;
  int rc = 0;
  for (int i = 0; i < kAttempts; ++i)
    if ((rc = status_attempt(icdev, req, s)) == 0) break;
  if (rc == 0 && state) *state = s;
  return call(rc);
} catch (...) { return ktic::failed_call(); }

kt_int turn_on(int icdev) try {
  ktic::CallHold call; return call(simple(icdev, Cmd::PowerOn));
} catch (...) { return ktic::failed_call(); }
kt_int turn_off(int icdev) try {
  ktic::CallHold call; return call(simple(icdev, Cmd::PowerOff));
} catch (...) { return ktic::failed_call(); }
kt_int auto_pull(int icdev) try {
  ktic::CallHold call; return call(simple(icdev, Cmd::Eject));
} catch (...) { return ktic::failed_call(); }

kt_int dv_beep(int icdev, kt_int time) try {
  ktic::CallHold call;
  int t = time;
  if (t < 0) t = 2;
  if (t > 255 || (kFlavour == Flavour::Windows && t == 0)) t = 255;
  Request req = Request::read(Cmd::Beep, CardType::Reader, 0, static_cast<unsigned>(t));
  if (int rc = send_request(icdev, req); rc != 0) return call(rc);
  // Give the reader the beep's time before waiting for its answer.
  sleep_ms(kFlavour == Flavour::Windows ? t * 10 : t / 5);
  Response r;
  int rc = receive_response(icdev, r);
  if (rc == 0 && r.status() != 0) rc = status_code(r.status());
  return call(rc);
} catch (...) { return ktic::failed_call(); }

kt_int srd_snr(int icdev, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  if (len != int(reader_map::kSerialSize)) return call(kErrLength);
  Response r;
  int rc = exchange(icdev, Request::read(Cmd::ReadMemory, CardType::Reader, reader_map::kSerial, len), r);
  if (rc == 0) rc = take(r, buf, reader_map::kSerialSize);
  return call(rc);
} catch (...) { return ktic::failed_call(); }

kt_int srd_eeprom(int icdev, kt_int offset, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  if (int rc = check_general(offset, len); rc != 0) return call(rc);
  return call(read_blocks(icdev, kReadGeneral, unsigned(offset), unsigned(len), buf));
} catch (...) { return ktic::failed_call(); }

kt_int swr_eeprom(int icdev, kt_int offset, kt_int len, const unsigned char *buf) try {
  ktic::CallHold call;
  if (int rc = check_general(offset, len); rc != 0) return call(rc);
  return call(write_blocks(icdev, kWriteGeneral, unsigned(offset), unsigned(len), buf));
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
