// What the tool prints: results as hex or text, or one JSON object; frame
// traces and progress on standard error.
#pragma once

#include <string>
#include <vector>

#include "calls/calls.h"

namespace ktic::tool {

class Output {
 public:
  Output(std::string label, std::string call, bool json, bool trace);
  ~Output();
  // Prints the failure; returns the exit status.
  int fail(const char *what, long long code);
  void success(const calls::Call &c, const std::vector<calls::Value> &v, long long rc, bool text);

 private:
  std::string label_, call_;
  bool json_;
};

// The exit status for a library result: 0, or the code negated (at most 255).
int exit_code(long long rc);

void print_table(bool json);
std::string json_string(const std::string &s);

}  // namespace ktic::tool
