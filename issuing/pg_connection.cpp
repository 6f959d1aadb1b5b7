#include "issuing/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace ktic::issuing::pg {

namespace {

// No wait on the database is without a bound: connecting, and each round
// trip. The server's own limits (statement and lock time-outs) end a slow
// statement with an error; a server that stops answering altogether (its
// backend stopped, a network that drops everything) is noticed on our side:
// past the round trip's deadline the connection counts as lost.
constexpr const char *kConnectTimeoutS = "10";

// The server's limits for a round-trip deadline: a statement ends on the
// server well before the client gives up on it.
std::string server_limits(int deadline_s) {
  const long ms = long(deadline_s) * 1000;
  return "-c statement_timeout=" + std::to_string(std::max(1000L, ms * 3 / 4)) +
         " -c lock_timeout=" + std::to_string(std::max(500L, std::min(10000L, ms / 2)));
}

}  // namespace

// libpq's messages run over several lines: one line, for a log or a
// terminal line per event.
std::string one_line(const std::string &m) {
  std::string o;
  for (char ch : m) {
    const bool space = ch == '\n' || ch == '\t' || ch == '\r' || ch == ' ';
    if (space && (o.empty() || o.back() == ' ')) continue;
    o += space ? ' ' : ch;
  }
  while (!o.empty() && o.back() == ' ') o.pop_back();
  return o;
}

std::string Connection::open(const std::string &conninfo, int deadline_s, const std::string &name) {
  deadline_ms_ = deadline_s * 1000;
  const std::string limits = server_limits(deadline_s), app = name.substr(0, 63);
  // The caller's string comes last, so what it names wins over our
  // defaults; libpq's environment fills in what neither names.
  // Over TCP a peer that vanished without a word is noticed within a
  // bound too (these say nothing for a Unix socket).
  const char *keys[] = {"connect_timeout", "options", "application_name", "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout", "dbname", nullptr};
  const char *values[] = {kConnectTimeoutS, limits.c_str(), app.c_str(), "10", "5", "3", "30000", conninfo.c_str(),
                          nullptr};
  c_ = PQconnectdbParams(keys, values, 1);
  if (!c_) return "cannot reach the database: out of memory";
  // The server's notices (a shutdown's warning among them) are not the
  // user's lines: what matters comes back as an error where it counts.
  PQsetNoticeProcessor(c_, [](void *, const char *) {}, nullptr);
  if (PQstatus(c_) != CONNECTION_OK) return "cannot connect to the database: " + message();
  return PQsetnonblocking(c_, 1) == 0 ? "" : "cannot use the connection: " + message();
}

void copy_text(std::string &out, std::string_view v) {
  for (char ch : v) {
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += ch;
    }
  }
}

bool fetch_each(Connection &c, const std::string &query, const std::function<bool(const Result &, int)> &row,
                bool &bad) {
  bad = true;
  // Every row is read: planned for the whole result, as a query is, not
  // for its first rows, as a cursor is by default (a plan for the first
  // rows of a join over every attempt took seconds where this takes
  // milliseconds, and ran into the statement's time limit).
  if (Result whole(c.exec("SET LOCAL cursor_tuple_fraction = 1")); !whole.ok()) return false;
  if (Result cursor(c.exec(("DECLARE rows NO SCROLL CURSOR FOR " + query).c_str())); !cursor.ok()) return false;
  for (;;) {
    Result piece(c.run("FETCH 20000 FROM rows"));
    if (!piece.ok()) return false;
    if (piece.rows() == 0) break;
    for (int i = 0; i < piece.rows(); ++i)
      if (!row(piece, i)) return bad = false, false;
  }
  Result closed(c.run("CLOSE rows"));
  return closed.ok();
}

bool Connection::wait(short events, Clock::time_point end) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{PQsocket(c_), events, 0};
    const int r = ::poll(&p, 1, int(std::min<long long>(left, 1000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // the read that follows says what is wrong
  }
}

}  // namespace ktic::issuing::pg
