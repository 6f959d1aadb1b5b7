// Where the issuing commands take a database several stations share
// instead of a file: the words libpq takes as a connection string.
#pragma once

#include <string>

namespace ktic::tool {

// Whether a word given for records or a journal names a shared database as
// libpq takes one: a postgresql:// or postgres:// URI, key=value words
// ("host=db1 dbname=cards user=issuer"), or the empty string (libpq's
// environment, PGHOST, PGDATABASE and the rest, then names it). A file of
// that name, when one exists, is the file.
bool names_shared_database(const std::string &word);

}  // namespace ktic::tool
