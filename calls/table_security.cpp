// Rows of the security card operations.
#include "calls/table_rows.h"

namespace ktic::calls {

void add_security_rows(std::vector<Call> &r) { (void)r; }

}  // namespace ktic::calls
