// The tool's cpu card commands.
#include "tools/ktic/commands.h"

namespace ktic::tool {

std::vector<Command> cpu_commands() { return {}; }

}  // namespace ktic::tool
