// A CPU card with a file system (ISO/IEC 7816-4), made from a profile
// (fs_profile.h): MF, DFs with names, transparent and linear record EFs,
// a triple-DES key per DF for EXTERNAL AUTHENTICATE, PINs with retry
// counters, access conditions per file. It speaks the same strict T=1 as
// the scripted card (cpu_card.h), whose block protocol carries its APDUs.
//
// Commands (CLA 00 or 80; a CLA asking for secure messaging: 68 82):
//   SELECT A4        P1 00 by FID (3F00 the MF; a child of the current DF,
//                    the current DF itself or its parent), 01 child DF, 02 child EF,
//                    03 the parent, 04 by DF name (a prefix of it), 08 path
//                    from the MF, 09 path from the current DF; P2 00/04 the
//                    control parameters (62 ...), 0C nothing; not found 6A 82
//   READ BINARY B0, UPDATE BINARY D6 (P1 bit 8: a short identifier in P1,
//                    the offset in P2; else a 15-bit offset): past the end
//                    6B 00, a read that reaches it 62 82 with what there is
//   READ RECORD B2, UPDATE RECORD DC (P1 the record, P2 SFI<<3 | 4),
//   APPEND RECORD E2 (P1 00, P2 SFI<<3): no such record 6A 83, the file full
//                    6A 84, a record of another length 67 00
//   GET CHALLENGE 84 (Le 4 or 8), valid for the next command only
//   EXTERNAL AUTHENTICATE 82 (P1 00, P2 00 or 01: the key of the current DF
//                    or the nearest one above it): 8 bytes, the challenge
//                    enciphered with the key; wrong: 63 00 and one try
//                    less; none left: 69 83; no challenge: 69 85
//   INTERNAL AUTHENTICATE 88 (the same key; what a SAM made of the card
//                    computes for the host): P1 00, 8 bytes, their
//                    encipherment; P1 01, 16 bytes, the last 8 enciphered
//                    under the key diversified by the first 8
//   VERIFY 20, CHANGE REFERENCE DATA 24 (P1 00 old and new, 01 new only as
//                    the PIN's change condition allows), P2 the reference:
//                    wrong: 63 Cx (x tries left), none left 69 83
//   GET RESPONSE C0  what a command without Le left waiting (61 xx)
// A file's access condition not met: 69 82; a wrong file type: 69 81; no
// current EF: 69 86; an unknown instruction: 6D 00; a malformed APDU: 67 00.
//
// Kept in the state file and in --keep-ejected images: every file's bytes,
// the records, the PINs and the counters; an ejected card's image is a
// readable dump of its files.
#pragma once

#include <memory>
#include <string>

#include "cards/cpu_card.h"
#include "cards/fs_profile.h"
#include "cards/sam.h"

namespace ktic::sim {

class FileSystem;

class FsCard : public CpuCard {
 public:
  FsCard(std::shared_ptr<const Profile> profile, unsigned long long serial);
  ~FsCard() override;
  Reply handle(const Request &req) override;
  void power(bool on) override;
  Blobs save() const override;
  bool load(const Blobs &state) override;

  // The readable dump of the card's files (what an ejected card leaves).
  std::string dump() const;

 private:
  std::unique_ptr<FileSystem> fs_;
};

// A SAM made of a card of the profile, in its socket (ktic-sim
// --sam-profile): it answers as the card does, INTERNAL AUTHENTICATE
// included; like every SAM, nothing of it is kept.
std::unique_ptr<SamSocket> make_fs_sam(const Profile &p);

// Makes the cards of a reader from one profile, numbered from the
// profile's first serial on.
class FsCardMaker {
 public:
  explicit FsCardMaker(Profile p) : profile_(std::make_shared<const Profile>(std::move(p))), next_(profile_->first_serial) {}
  std::unique_ptr<CardModel> make();

 private:
  std::shared_ptr<const Profile> profile_;
  unsigned long long next_;
};

}  // namespace ktic::sim
