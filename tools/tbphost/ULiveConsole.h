// The console or terminal for a view that redraws itself, set up for as long
// as the guard lives and put back as it was when it goes, however the view
// ends.
//
// Output: on a terminal (POSIX, TERM not "dumb") or a Windows console that
// takes ENABLE_VIRTUAL_TERMINAL_PROCESSING (Windows 10 and later), frames
// are redrawn in place with ANSI escapes; in a console that does not (an
// older Windows console, Wine's console, which takes the mode but shows the
// escapes as text), in place through the console's own calls, line by line
// at the window's top; anywhere else (a file, a pipe) each frame is simply
// written after the last one. Size() tells the window's size for the next
// frame; a terminal's SIGWINCH, a console's size event, ends a wait early
// so that the next frame fits at once.
// Input: a terminal goes into raw mode (no line editing, no echo; Ctrl-C
// still signals), a Windows console loses line input and echo; a pipe is
// read as it is. A q or Q ends the view; the end of the input only stops
// the reading of keys.
// Stops: those of tools::ScopedStops (POSIX SIGINT, SIGTERM and SIGHUP unless
// ignored when the guard starts; Windows Ctrl-C, Ctrl-Break and closing the
// console), taken for as long as the guard lives. POSIX SIGPIPE is ignored
// meanwhile, so that a closed output is a write error, after which the
// terminal is put back, not a death that leaves it raw.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/UStopSignals.h"
#include "tbphost/UWatch.h"

#ifndef _WIN32
#include <termios.h>

#include <csignal>
#endif

namespace tbphost {

class LiveConsole {
 public:
  explicit LiveConsole(std::FILE* out);
  ~LiveConsole();
  LiveConsole(const LiveConsole&) = delete;
  LiveConsole& operator=(const LiveConsole&) = delete;

  // Shows one frame (lines ending in LF). Returns false when the output
  // cannot be written.
  bool Show(std::string_view frame);

  // Waits up to `milliseconds` for a stop. 0: none came (or the window's
  // size changed); 'q': the key; else the stop signal's number (Windows:
  // SIGINT's, 2).
  int WaitForStop(long milliseconds);

  // The window a frame is shown in; none where frames are not redrawn in
  // place.
  WindowSize Size() const;

 private:
  tools::ScopedStops stops_;  // first in, last out: the terminal is put back while the stops are still taken
  std::FILE* out_;
  bool redraws_ = false;
  bool shown_ = false;
  bool keys_ = false;  // input is read for q
#ifdef _WIN32
  void* input_ = nullptr;
  void* output_ = nullptr;
  unsigned long inputMode_ = 0;
  unsigned long outputMode_ = 0;
  bool inputIsConsole_ = false;
  bool outputModeSet_ = false;
  bool inputModeSet_ = false;
  bool consoleCalls_ = false;  // redrawn through the console's calls, not escapes
  bool ShowThroughConsole(std::string_view frame);
#else
  bool rawSet_ = false;
  termios savedTerminal_{};
  bool resizeSet_ = false;
  struct sigaction savedResize_ {};
#endif
};

// Ends the process the way the stop signal `signal` would have (POSIX: the
// signal itself, default action); returns the exit code where that is not
// possible (Windows: 130).
int EndBySignal(int signal);

}  // namespace tbphost
