// Rows of the cpu card operations.
#include "calls/table_rows.h"

namespace ktic::calls {

void add_cpu_rows(std::vector<Call> &r) { (void)r; }

}  // namespace ktic::calls
