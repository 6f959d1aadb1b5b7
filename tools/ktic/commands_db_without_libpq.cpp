// A tool built without libpq has no shared database: no db commands.
#include "tools/ktic/commands.h"

namespace ktic::tool {

std::vector<Command> db_commands() { return {}; }

}  // namespace ktic::tool
