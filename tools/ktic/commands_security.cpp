// The tool's security card commands.
#include "tools/ktic/commands.h"

namespace ktic::tool {

std::vector<Command> security_commands() { return {}; }

}  // namespace ktic::tool
