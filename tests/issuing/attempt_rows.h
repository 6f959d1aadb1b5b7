// An attempt as the journal tests claim it: a reader, its serial number, a
// plan and its SHA-256 made up, the running number left to the journal.
#pragma once

#include <string>

#include "issuing/journal.h"

namespace testing_support {

inline ktic::issuing::Attempt attempt(const std::string &key, const std::string &device = "/dev/a") {
  ktic::issuing::Attempt a;
  a.key = key;
  a.device = device;
  a.reader_snr = "0102030405060708";
  a.serial = -1;
  a.written_sha256 = std::string(64, 'c');
  a.plan = {1, 2, 3, 0, 0xff};  // a zero and a high byte, both kept
  return a;
}

}  // namespace testing_support
