// The named memory zones of the security memory cards as the pages show and
// guard them: which addresses a zone covers, whether typing may change them
// and the colour role the grid gives them. The AT88SC cards' zone numbers
// and offsets for the write, write-all and erase calls live here too.
#pragma once

#include <cstddef>

#include "texts.h"

namespace demo {

enum class Lock {
  None,       // every byte may be typed into
  Always,     // only the card's menu commands change these bytes
  Protected,  // locked while the byte's protection flag is 0
};

// How the grid colours a zone; the window turns each role into colours.
enum class ZoneColour {
  Default,
  Manufacturer,
  Issuer,
  CodeProtected,
  Password,
  ErasePassword,
  ErrorCounter,
  Control,
  Test,
};

struct Zone {
  unsigned first, last;  // bytes, or bit cells in a table whose cells are bits
  Text name;
  Lock lock;
  ZoneColour colour;
};

struct ZoneTable {
  const Zone *zones;
  size_t count;
  bool bit_cells;  // first and last count bit cells (byte * 8 + bit, msb first)
};

// The zone of a byte (and, for a table of bit cells, of one of its bits,
// 0 = most significant); nullptr where the table names none.
const Zone *zone_at(const ZoneTable &t, unsigned addr, unsigned bit = 0);

// Zone tables per card.
extern const ZoneTable kZonesAt88sc102;
extern const ZoneTable kZonesAt88sc1604;
extern const ZoneTable kZonesAt88sc1604b;
extern const ZoneTable kZonesSle4404;
extern const ZoneTable kZonesSle4406;
extern const ZoneTable kZonesSle4418;
extern const ZoneTable kZonesSle4428;
extern const ZoneTable kZonesSle4442;

// AT88SC cards: the zone number a card address is written to, and the
// first address of that zone's numbering (offset = address - base). A run
// is cut where a new zone number begins, so no call crosses two zones.
struct ZoneStart {
  unsigned from;  // first address that the zone number serves
  int zone;
  unsigned base;  // address of offset 0 (may lie above from: bytes below it are locked)
};
struct ZoneMap {
  const ZoneStart *starts;
  size_t count;
};
extern const ZoneMap kMapAt88sc102;
extern const ZoneMap kMapAt88sc1604;
extern const ZoneMap kMapAt88sc1604b;
const ZoneStart &zone_start(const ZoneMap &m, unsigned addr);
// Where the zone that serves addr ends (one past its last address).
unsigned zone_end(const ZoneMap &m, unsigned addr, unsigned size);

// What "全写" writes on an AT88SC card, zone by zone.
struct ZoneWrite {
  int zone;
  unsigned offset;
  unsigned first;   // image address of the first byte
  unsigned length;
};
struct ZoneWrites {
  const ZoneWrite *rows;
  size_t count;
};
extern const ZoneWrites kWriteAllAt88sc102;
extern const ZoneWrites kWriteAllAt88sc1604;
extern const ZoneWrites kWriteAllAt88sc1604b;

}  // namespace demo
