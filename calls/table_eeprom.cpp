// Rows of the eeprom card operations.
#include "calls/table_rows.h"

namespace ktic::calls {

void add_eeprom_rows(std::vector<Call> &r) { (void)r; }

}  // namespace ktic::calls
