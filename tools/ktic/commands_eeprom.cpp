// The tool's eeprom card commands.
#include "tools/ktic/commands.h"

namespace ktic::tool {

std::vector<Command> eeprom_commands() { return {}; }

}  // namespace ktic::tool
