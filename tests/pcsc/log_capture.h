// What the driver wrote into the (stand-in) pcscd log since the last call.
#pragma once

#include <string>

namespace pcsctest {

std::string take_log();

}  // namespace pcsctest
