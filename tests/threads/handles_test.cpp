// Every exported operation given a handle that is not open: one that was
// never opened, one that was closed, and a descriptor the library did not
// open. Each is refused with the port error and nothing reaches a reader or
// the descriptor. And no operation, on an open handle, returns still
// holding the port.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "calls/calls.h"
#include "link/ports.h"
#include "readers.h"

using namespace threadtest;
using ktic::calls::Call;
using ktic::calls::Value;

namespace {

// Arguments that pass every argument check of most operations: 1 for each
// number, enough bytes for each input, the output sized by the row.
bool arguments(const Call &c, int handle, std::vector<Value> &v) {
  v.assign(std::strlen(c.kinds), Value{});
  const char *rule = c.in_rule ? c.in_rule : "";
  for (size_t i = 0; c.kinds[i]; ++i) {
    switch (c.kinds[i]) {
      case 'h': v[i].num = handle; break;
      case 'n': v[i].num = 1; break;
      case 'x': {
        const bool exact = *rule && *rule != '@';
        v[i].bytes.assign(exact ? size_t(std::atoi(rule)) : 64, 0x11);
        const char *comma = std::strchr(rule, ',');
        rule = comma ? comma + 1 : "";
        break;
      }
      default: break;
    }
  }
  return ktic::calls::size_outputs(c, v).empty() && ktic::calls::check_inputs(c, v).empty();
}

bool takes_handle(const Call &c) { return std::strchr(c.kinds, 'h') != nullptr; }

using Handles = Readers;

TEST_F(Handles, EveryEntryPointRefusesAHandleThatIsNotOpen) {
  const int fd = add("at24c64");
  ASSERT_GT(fd, 0);
  const int closed = add("at24c02");
  ASSERT_GT(closed, 0);
  ASSERT_EQ(ic_exit(closed), 0);
  reader(1).fd = -1;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);

  int rows = 0;
  for (const Call &c : ktic::calls::table()) {
    if (!takes_handle(c) || std::strcmp(c.name, "ic_exit") == 0) continue;
    SCOPED_TRACE(c.name);
    std::vector<Value> v;
    ASSERT_TRUE(arguments(c, fd, v));
    // On the open handle: whatever the reader says, the call lets go of it.
    const long long on_open = c.thunk(v);
    EXPECT_FALSE(ktic::operation_held());
    // A call whose arguments are refused never looks at the handle.
    if (on_open == KT_ERR_LENGTH || on_open == KT_ERR_ADDRESS) continue;
    ++rows;
    const unsigned long answered = reader(0).sim->counters().answered + reader(1).sim->counters().answered;
    for (int h : {closed, 4000, pipe_fds[1], -1}) {
      ASSERT_TRUE(arguments(c, h, v));
      EXPECT_EQ(c.thunk(v), KT_ERR_PORT) << "handle " << h;
      EXPECT_FALSE(ktic::operation_held());
    }
    EXPECT_EQ(reader(0).sim->counters().answered + reader(1).sim->counters().answered, answered);
    // Nothing was written to the pipe.
    char b;
    ASSERT_EQ(::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(::read(pipe_fds[0], &b, 1), -1);
  }
  EXPECT_GT(rows, 100);

  // ic_exit closes no descriptor the library did not open, nor one twice.
  EXPECT_EQ(ic_exit(pipe_fds[1]), KT_ERR_PORT);
  EXPECT_EQ(::fcntl(pipe_fds[1], F_GETFD), 0);
  EXPECT_EQ(ic_exit(closed), KT_ERR_PORT);
  EXPECT_EQ(ic_exit(-1), 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
