// Which card an issue file is for. Every card statement of one file must
// name the same card: the slot holds one card, and another card's
// operations would write its layout onto it (an I2C card's addressing is
// not another's) and report success.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ktic::calls {

// The card an operation works on, by its canonical name ("24c02" for
// swr_24c02, "45d041" for write_45, "cpu" for cpu_reset); "" for the
// reader's own operations.
std::string card_of_operation(std::string_view operation);

// True when the operations (lowercase, in file order) name one card at
// most; else index is the first that names a second card and why says so.
bool one_card(const std::vector<std::string_view> &operations, size_t &index, std::string &why);

}  // namespace ktic::calls
