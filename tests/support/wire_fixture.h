// A library build talking to a scripted reader over a real pty. The Unix
// builds open it with ic_init and a configuration file naming the pty; the
// Windows build (whose COM ports are opened by number) gets the descriptor
// of the pty as its handle.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/flavour.h"
#include "support/scripted_reader.h"
#include "support/temp_dir.h"

namespace testing_support {

std::string hexs(const Bytes &b);  // "AA B9 ..."

class WireTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the link (the version request is answered and then forgotten).
  int open_link(long baud = 9600);
  // Request frames recorded so far, as hex.
  std::vector<std::string> sent();

  std::unique_ptr<ScriptedReader> reader;
  std::unique_ptr<TempDir> tmp;
  int fd = -1;
};

// Milliseconds taken by fn.
template <class Fn>
long elapsed_ms(Fn &&fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace testing_support
