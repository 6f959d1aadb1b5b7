#include "tools/ktic/shared_database.h"

#include <sys/stat.h>

namespace ktic::tool {

bool names_shared_database(const std::string &word) {
  struct stat st;
  if (!word.empty() && ::lstat(word.c_str(), &st) == 0) return false;
  // libpq's own rule for a connection string, as against a database name.
  return word.empty() || word.rfind("postgresql://", 0) == 0 || word.rfind("postgres://", 0) == 0 ||
         word.find('=') != std::string::npos;
}

}  // namespace ktic::tool
