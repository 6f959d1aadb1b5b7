// The card menus' commands: codes, the simulated fuse, personalisation and
// the protection bits.
#include <algorithm>

#include "hex.h"
#include "page_model.h"
#include "texts.h"

namespace demo {

std::optional<std::string> password_problem(const std::string &entry, int digits) {
  if (static_cast<int>(entry.size()) != digits) return line<Text::PasswordDigitCount>(digits);
  std::vector<uint8_t> bytes;
  if (!hex_to_bytes(entry, &bytes)) return std::string(text(Text::PasswordNotHex));
  return std::nullopt;
}

bool PageModel::run(const MenuItem &item, const PasswordAsk &ask, const ConfirmAsk &confirm) {
  if (item.command == Command::Help) return true;  // the window opens the help
  // A command that presents a code first asks the card how many tries are
  // left: none, and nothing is sent; one, and it is spent only when the
  // user says so.
  int tries = -1;
  if (item.command == Command::VerifyCode || item.command == Command::VerifyEraseCode) {
    std::unique_lock<std::mutex> hold = demo_.try_card_operation();
    if (!hold.owns_lock()) return false;
    tries = tries_left(demo_.handle(), item);
  }
  if (tries == 0) {
    say(Text::CodeLocked);
    return false;
  }
  // The code is asked for before the reader is taken: a question left open
  // holds no one else's card operation.
  std::vector<uint8_t> code;
  if (item.digits > 0) {
    std::optional<std::string> entry = ask ? ask(CodeQuestion{item.digits, tries}) : std::nullopt;
    if (!entry) return false;
    // The entry keeps asking until the digits fit; a caller that hands over
    // something else gets nothing sent.
    if (password_problem(*entry, item.digits)) return false;
    hex_to_bytes(*entry, &code);
  }
  if (tries == 1 && !(confirm && confirm(text(Text::LastTryQuestion)))) {
    say(Text::PresentationCancelled);
    return false;
  }
  std::unique_lock<std::mutex> hold = demo_.try_card_operation();
  if (!hold.owns_lock()) return false;
  return run_command(item, code);
}

int PageModel::tries_left(int dev, const MenuItem &item) {
  const SecurityOps &s = row_.security;
  const bool erase = item.command == Command::VerifyEraseCode;
  const Op<CountFn> &plain = erase ? s.erase_tries : s.tries;
  const Op<ZoneCountFn> &zoned = erase ? s.erase_tries_zone : s.tries_zone;
  kt_int count = 0;
  if (plain && item.zone < 0) {
    if (offer(plain.fn(dev, &count), {plain.name, {}, {}})) return count;
  } else if (zoned && item.zone >= 0) {
    if (offer(zoned.fn(dev, static_cast<kt_int>(item.zone), &count), {zoned.name, {item.zone}, {}})) return count;
  }
  // No counter for this code (the card keeps none, or it cannot be read).
  return -1;
}

namespace {

kt_int K(int v) { return static_cast<kt_int>(v); }

}  // namespace

bool PageModel::run_command(const MenuItem &item, const std::vector<uint8_t> &code) {
  const SecurityOps &s = row_.security;
  const int dev = demo_.handle();
  const int n = static_cast<int>(code.size());

  // A code command: the operation without a zone argument when the card
  // has one, else the zoned one. A presentation is followed by the tries
  // the card has left; the user code presented (or set) is remembered, so
  // that a code read back as 00 00 00 can be told from one not presented.
  auto code_call = [&](const Op<CodeFn> &plain, const Op<ZoneCodeFn> &zoned, Text done, Text failed) {
    bool ok = false;
    if (plain && item.zone < 0)
      ok = offer(plain.fn(dev, K(n), code.data()), {plain.name, {n}, code});
    else if (zoned)
      ok = offer(zoned.fn(dev, K(item.zone), K(n), code.data()), {zoned.name, {item.zone, n}, code});
    const bool user_code = item.zone <= 0 && (item.command == Command::VerifyCode || item.command == Command::ChangeCode);
    if (user_code) {
      std::lock_guard<std::mutex> l(mu_);
      if (ok)
        presented_ = code;
      else if (item.command == Command::VerifyCode)
        presented_.reset();  // a wrong code closes what the right one opened
    }
    say(ok ? done : failed);
    if (item.command == Command::VerifyCode || item.command == Command::VerifyEraseCode) {
      const int tries = tries_left(dev, item);
      if (tries >= 0) {
        events_.status_line(line<Text::TriesLeft>(tries));
        say_tries(tries);
      }
    }
    return true;
  };

  switch (item.command) {
    case Command::VerifyCode: return code_call(s.verify, s.verify_zone, Text::VerifyDone, Text::VerifyFailed);
    case Command::ChangeCode: return code_call(s.change, s.change_zone, Text::ChangeDone, Text::ChangeFailed);
    case Command::VerifyEraseCode:
      return code_call(s.verify_erase, s.verify_erase_zone, Text::VerifyDone, Text::VerifyFailed);
    case Command::ChangeEraseCode:
      return code_call(s.change_erase, s.change_erase_zone, Text::ChangeDone, Text::ChangeFailed);
    case Command::Fuse:
    case Command::Unfuse: {
      // The library simulates the blown fuse for a nonzero flag and cancels
      // the simulation for 0.
      const int flag = item.command == Command::Fuse ? 1 : 0;
      const bool ok = offer(s.fuse.fn(dev, K(flag)), {s.fuse.name, {flag}, {}});
      if (item.command == Command::Fuse)
        say(ok ? Text::FuseDone : Text::FuseFailed);
      else
        say(ok ? Text::UnfuseDone : Text::UnfuseFailed);
      return true;
    }
    case Command::Personalise:
      say(offer(s.personalise.fn(dev), {s.personalise.name, {}, {}}) ? Text::PersonaliseDone : Text::PersonaliseFailed);
      return true;
    case Command::ReadWithProtection: {
      say(Text::Reading);
      const unsigned reach = s.protected_reach;
      std::vector<uint8_t> pairs(2 * reach);
      if (!offer(s.read_with_protection.fn(dev, 0, K(static_cast<int>(reach)), pairs.data()),
                 {s.read_with_protection.name, {0, static_cast<long>(reach)}, {}})) {
        say(Text::ReadFailed);
        return true;
      }
      {
        std::lock_guard<std::mutex> l(mu_);
        // The bytes past the reach (the SLE4428's counter and code) keep
        // what the image had.
        for (unsigned a = 0; a < reach; ++a) {
          image_[a] = pairs[2 * a];
          image_.set_writable(a, pairs[2 * a + 1] != 0);
          states_[a] = ByteState::Read;
        }
        protection_read_ = true;
        std::fill(differs_.begin(), differs_.end(), false);
        changes_.clear();
        forget_edits();
      }
      say(Text::ReadDone);
      events_.repaint();
      return true;
    }
    case Command::ReadProtection: {
      std::vector<uint8_t> flags;
      if (!read_protection(dev, &flags)) {
        say(Text::ReadFailed);
        return true;
      }
      {
        std::lock_guard<std::mutex> l(mu_);
        for (unsigned a = 0; a < s.guarded; ++a) image_.set_writable(a, flags[a] != 0);
        protection_read_ = true;
      }
      say(Text::ReadDone);
      events_.repaint();
      return true;
    }
    case Command::WriteWithProtection:
    case Command::WriteProtectionOnly:
    case Command::WriteProtection: {
      const Op<WriteFn> &op =
          item.command == Command::WriteWithProtection ? s.write_with_protection : s.write_protection;
      run_writes(
          [&](int d, const Run &r, const std::vector<uint8_t> &img) {
            return offer(op.fn(d, K(static_cast<int>(r.start)), K(static_cast<int>(r.length)), img.data() + r.start),
                         {op.name,
                          {static_cast<long>(r.start), static_cast<long>(r.length)},
                          std::vector<uint8_t>(img.begin() + r.start, img.begin() + r.start + r.length)});
          },
          true);
      return true;
    }
    case Command::Help: break;
  }
  return true;
}

}  // namespace demo
