// SIGINT and SIGTERM close the window as its own close does (so the
// settings are written back), then end the event loop. A signal handler
// may do almost nothing: it writes one byte to a pipe, and the event loop
// reads it and closes the window.
#pragma once

class QWidget;

namespace demo {

// Call once, before the event loop runs. False if the pipe or the
// handlers cannot be set up (the program runs on without them).
bool close_on_signals(QWidget *window);

}  // namespace demo
