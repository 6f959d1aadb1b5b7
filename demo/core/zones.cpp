#include "zones.h"

namespace demo {

namespace {

using C = ZoneColour;
using T = Text;
constexpr Lock N = Lock::None, L = Lock::Always, P = Lock::Protected;

constexpr Zone kAt88sc102[] = {
    {0, 1, T::ZoneManufacturer, L, C::Manufacturer},
    {2, 9, T::ZoneIssuer, N, C::Issuer},
    {10, 11, T::ZoneUserPassword, L, C::Password},
    {12, 13, T::ZoneErrorCounter, L, C::ErrorCounter},
    {14, 21, T::ZoneCodeProtected, N, C::CodeProtected},
    {22, 22, T::ZoneControl1, N, C::Control},
    {23, 85, T::ZoneApp1, N, C::Default},
    {86, 91, T::ZoneErasePassword1, L, C::ErasePassword},
    {92, 92, T::ZoneControl2, N, C::Control},
    {93, 155, T::ZoneApp2, N, C::Default},
    {156, 159, T::ZoneErasePassword2, L, C::ErasePassword},
    {160, 175, T::ZoneEraseCounter2, N, C::Default},
    {176, 177, T::ZoneTest, N, C::Test},
};

// The part both AT88SC1604 chips share: the card's own zone.
#define AT88SC1604_ZONE0                                  \
  {0, 1, T::ZoneManufacturer, L, C::Manufacturer},        \
      {2, 9, T::ZoneIssuer, N, C::Issuer},                \
      {10, 11, T::ZoneUserPassword, L, C::Password},      \
      {12, 12, T::ZoneErrorCounter, L, C::ErrorCounter},  \
      {13, 20, T::ZoneCodeProtected, N, C::CodeProtected}

constexpr Zone kAt88sc1604[] = {
    AT88SC1604_ZONE0,
    {21, 22, T::ZonePassword1, L, C::Password},
    {23, 23, T::ZoneErrorCounter, L, C::ErrorCounter},
    {24, 25, T::ZoneErasePassword1, L, C::ErasePassword},
    {26, 26, T::ZoneErrorCounter, L, C::ErrorCounter},
    {27, 27, T::ZoneControl, N, C::Control},
    {28, 1221, T::ZoneApp1, N, C::Default},
    {1222, 1223, T::ZonePassword2, L, C::Password},
    {1224, 1225, T::ZoneErasePassword2, L, C::ErasePassword},
    {1226, 1226, T::ZoneErrorCounter, L, C::ErrorCounter},
    {1227, 1227, T::ZoneControl, N, C::Control},
    {1228, 1482, T::ZoneApp2, N, C::Default},
    {1483, 1484, T::ZonePassword3, L, C::Password},
    {1485, 1486, T::ZoneErasePassword3, L, C::ErasePassword},
    {1487, 1487, T::ZoneErrorCounter, L, C::ErrorCounter},
    {1488, 1488, T::ZoneControl, N, C::Control},
    {1489, 1743, T::ZoneApp3, N, C::Default},
    {1744, 1745, T::ZonePassword4, L, C::Password},
    {1746, 1747, T::ZoneErasePassword4, L, C::ErasePassword},
    {1748, 1748, T::ZoneErrorCounter, L, C::ErrorCounter},
    {1749, 1749, T::ZoneControl, N, C::Control},
    {1750, 2004, T::ZoneApp4, N, C::Default},
    {2005, 2006, T::ZoneTest, N, C::Test},
};

constexpr Zone kAt88sc1604b[] = {
    AT88SC1604_ZONE0,
    {21, 22, T::ZonePassword1, L, C::Password},
    {23, 23, T::ZoneErrorCounter, L, C::ErrorCounter},
    {24, 25, T::ZoneErasePassword1, L, C::ErasePassword},
    {26, 26, T::ZoneErrorCounter, L, C::ErrorCounter},
    {27, 27, T::ZoneControl, N, C::Control},
    {28, 538, T::ZoneApp1, N, C::Default},
    {539, 540, T::ZonePassword2, L, C::Password},
    {541, 541, T::ZoneErrorCounter, L, C::ErrorCounter},
    {542, 543, T::ZoneErasePassword2, L, C::ErasePassword},
    {544, 544, T::ZoneErrorCounter, L, C::ErrorCounter},
    {545, 545, T::ZoneControl, N, C::Control},
    {546, 1056, T::ZoneApp2, N, C::Default},
    {1057, 1058, T::ZonePassword3, L, C::Password},
    {1059, 1059, T::ZoneErrorCounter, L, C::ErrorCounter},
    {1060, 1061, T::ZoneErasePassword3, L, C::ErasePassword},
    {1062, 1062, T::ZoneErrorCounter, L, C::ErrorCounter},
    {1063, 1063, T::ZoneControl, N, C::Control},
    {1064, 1574, T::ZoneApp3, N, C::Default},
    {1575, 1576, T::ZonePassword4, L, C::Password},
    {1577, 1577, T::ZoneErrorCounter, L, C::ErrorCounter},
    {1578, 1579, T::ZoneErasePassword4, L, C::ErasePassword},
    {1580, 1580, T::ZoneErrorCounter, L, C::ErrorCounter},
    {1581, 1581, T::ZoneControl, N, C::Control},
    {1582, 2037, T::ZoneApp4, N, C::Default},
    {2038, 2039, T::ZoneTest, N, C::Test},
    {2040, 2041, T::ZoneMakerCode, N, C::Manufacturer},
};
#undef AT88SC1604_ZONE0

constexpr Zone kSle4404[] = {
    {0, 1, T::ZoneManufacturer, L, C::Manufacturer},
    {2, 7, T::ZoneIssuer, N, C::Issuer},
    {8, 9, T::ZoneUserPassword, L, C::Password},
    {10, 10, T::ZoneErrorCounter, L, C::ErrorCounter},
    {11, 13, T::ZoneMemo, N, C::Default},
    {14, 14, T::ZoneControl, N, C::Control},
    {15, 39, T::ZoneApp, N, C::Default},
    {40, 43, T::ZoneErasePassword, L, C::ErasePassword},
    {44, 51, T::ZoneEraseCounter, N, C::Default},
};

// In bit cells: byte b's bits are cells 8b (most significant) to 8b + 7.
constexpr Zone kSle4406[] = {
    {0, 23, T::ZoneManufacturer, L, C::Manufacturer},
    {24, 63, T::ZoneIssuer, N, C::Issuer},
    {64, 64, T::ZoneControlBit, N, C::Control},
    {65, 67, T::ZoneTestBits, N, C::Test},
    {68, 71, T::ZoneUserOwn, N, C::Default},
    {72, 79, T::ZoneErrorCounter4406, N, C::ErrorCounter},
    {80, 103, T::ZoneUserPassword4406, N, C::Password},
};

constexpr Zone kSle4418[] = {
    {0, 7, T::ZoneManufacturer, P, C::Manufacturer},
    {8, 20, T::ZoneMemo, P, C::Issuer},
    {21, 26, T::ZoneUserCode, P, C::CodeProtected},
    {27, 1023, T::ZoneApp, P, C::Default},
};

constexpr Zone kSle4428[] = {
    {0, 7, T::ZoneManufacturer, P, C::Manufacturer},
    {8, 20, T::ZoneMemo, P, C::Issuer},
    {21, 26, T::ZoneUserCode, P, C::CodeProtected},
    {27, 1020, T::ZoneApp, P, C::Default},
    {1021, 1021, T::ZoneErrorCounter, L, C::ErrorCounter},
    {1022, 1023, T::ZoneUserPassword, L, C::Password},
};

constexpr Zone kSle4442[] = {
    {0, 7, T::ZoneManufacturer, P, C::Manufacturer},
    {8, 20, T::ZoneWriteProtected, P, C::Issuer},
    {21, 26, T::ZoneUserCode, P, C::CodeProtected},
    {27, 31, T::ZoneWriteProtected, P, C::Issuer},
    {32, 255, T::ZoneApp, N, C::Default},
};

template <size_t n>
constexpr ZoneTable table(const Zone (&z)[n], bool bits = false) {
  return {z, n, bits};
}

constexpr ZoneStart kStarts102[] = {{0, 0, 0}, {22, 1, 22}, {92, 2, 92}};
constexpr ZoneStart kStarts1604[] = {{0, 0, 0}, {21, 1, 27}, {1222, 2, 1227}, {1483, 3, 1488}, {1744, 4, 1749}};
constexpr ZoneStart kStarts1604b[] = {{0, 0, 0}, {21, 1, 27}, {539, 2, 545}, {1057, 3, 1063}, {1575, 4, 1581}};

constexpr ZoneWrite kAll102[] = {{1, 1, 23, 63}, {2, 1, 93, 63}};
constexpr ZoneWrite kAll1604[] = {{1, 1, 28, 1194}, {2, 0, 1227, 256}, {3, 0, 1488, 256}, {4, 0, 1749, 256}};
constexpr ZoneWrite kAll1604b[] = {{1, 1, 28, 511}, {2, 0, 545, 512}, {3, 0, 1063, 512}, {4, 0, 1581, 457}};

}  // namespace

const ZoneTable kZonesAt88sc102 = table(kAt88sc102);
const ZoneTable kZonesAt88sc1604 = table(kAt88sc1604);
const ZoneTable kZonesAt88sc1604b = table(kAt88sc1604b);
const ZoneTable kZonesSle4404 = table(kSle4404);
const ZoneTable kZonesSle4406 = table(kSle4406, true);
const ZoneTable kZonesSle4418 = table(kSle4418);
const ZoneTable kZonesSle4428 = table(kSle4428);
const ZoneTable kZonesSle4442 = table(kSle4442);

const ZoneMap kMapAt88sc102 = {kStarts102, sizeof kStarts102 / sizeof kStarts102[0]};
const ZoneMap kMapAt88sc1604 = {kStarts1604, sizeof kStarts1604 / sizeof kStarts1604[0]};
const ZoneMap kMapAt88sc1604b = {kStarts1604b, sizeof kStarts1604b / sizeof kStarts1604b[0]};

const ZoneWrites kWriteAllAt88sc102 = {kAll102, sizeof kAll102 / sizeof kAll102[0]};
const ZoneWrites kWriteAllAt88sc1604 = {kAll1604, sizeof kAll1604 / sizeof kAll1604[0]};
const ZoneWrites kWriteAllAt88sc1604b = {kAll1604b, sizeof kAll1604b / sizeof kAll1604b[0]};

const Zone *zone_at(const ZoneTable &t, unsigned addr, unsigned bit) {
  const unsigned cell = t.bit_cells ? addr * 8 + bit : addr;
  for (size_t i = 0; i < t.count; ++i)
    if (cell >= t.zones[i].first && cell <= t.zones[i].last) return &t.zones[i];
  return nullptr;
}

const ZoneStart &zone_start(const ZoneMap &m, unsigned addr) {
  size_t i = 0;
  while (i + 1 < m.count && addr >= m.starts[i + 1].from) ++i;
  return m.starts[i];
}

unsigned zone_end(const ZoneMap &m, unsigned addr, unsigned size) {
  for (size_t i = 0; i < m.count; ++i)
    if (m.starts[i].from > addr) return m.starts[i].from;
  return size;
}

}  // namespace demo
