// The automatic card test and the card-type selection.
#include <mutex>

#include "demo.h"
#include "id_codes.h"
#include "ktic.h"
#include "texts.h"

namespace demo {

namespace {

// Registers every kind's identification codes with the library, so that
// the type tests accept the cards they name.
void register_id_codes(const std::string &dir) {
  for (int kind = 0; kind < kIdCodeKindCount; ++kind) {
    std::vector<std::string> codes;
    read_id_codes(dir, kind, false, &codes);
    int count = 0;
    std::vector<uint8_t> bytes = id_code_bytes(codes, kind, &count);
    set_idcode(static_cast<kt_int>(kind), static_cast<kt_int>(count), static_cast<kt_int>(bytes.size()),
               bytes.data());
  }
}

}  // namespace

std::optional<CardSelection> Demo::auto_card_test() {
  std::lock_guard<std::mutex> r(reader_);
  const int dev = handle();
  if (dev < 0) return std::nullopt;
  kt_int state = 0;
  int rc = get_status0(dev, &state);
  if (rc == KT_ERR_PASSWORD) {
    say(text(Text::PasswordInEffect));
    set_locked(true);
    events_.password_mode_shown(true);
    return std::nullopt;
  }
  if (rc != 0) {
    say(text(Text::CommunicationError));
    return std::nullopt;
  }
  if ((state & 3) == 0) {
    say(text(Text::InsertCard));
    return std::nullopt;
  }
  register_id_codes(dir_);

  int code = chk_card(dev);
  if (code == 0) {
    unsigned char atr[KT_ATR_MAX + 1] = {};
    if (state & 1) {
      if (cpu_reset(dev, atr) == 0) code = kCpuCardCode;
    } else {
      kt_int count = 0;
      if (card_reset(dev, 1, &count, atr) == 0) code = kSamCardCode;
    }
  }
  if (code == 0) {
    say(text(Text::UnknownCard));
    return std::nullopt;
  }
  std::optional<CardSelection> sel = selection_for_code(code);
  if (sel) select_card(*sel);
  events_.status_cleared();
  if (sel) {
    events_.card_selected(*sel);
    // The list is cleared for the result: say what was found.
    say(line<Text::CardFound>(card_name(*sel)));
  } else {
    say(text(Text::UnknownCard));  // a card the lists have no entry for
  }
  return sel;
}

}  // namespace demo
