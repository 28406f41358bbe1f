#include "tbphost/ULiveConsole.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/UStopSignals.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace tbphost {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view FirstFrame = "\x1b[?25l\x1b[H\x1b[2J";  // hide the cursor, clear the screen
constexpr std::string_view NextFrame = "\x1b[H";                   // back to the top left
constexpr std::string_view EndOfLine = "\x1b[K";                   // what the last frame left on a line
constexpr std::string_view EndOfFrame = "\x1b[J";                  // and below the frame
constexpr std::string_view ShowCursor = "\x1b[?25h";

bool HasQuit(const char* bytes, std::size_t count) {
  return std::memchr(bytes, 'q', count) != nullptr || std::memchr(bytes, 'Q', count) != nullptr;
}

long MillisecondsUntil(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return static_cast<long>(std::max<decltype(left)>(left, 0));
}

#ifdef _WIN32

// Wine's console (8.0) takes ENABLE_VIRTUAL_TERMINAL_PROCESSING, as it takes
// any mode, but shows the escapes as text.
bool ConsoleShowsEscapesAsText() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// How often a pipe on standard input is looked at for a key.
constexpr DWORD PipePollMs = 50;

#else

// Set by SIGWINCH: the terminal's size changed.
volatile std::sig_atomic_t gResized = 0;

void OnResize(int) {
  gResized = 1;
}

#endif

}  // namespace

#ifdef _WIN32

LiveConsole::LiveConsole(std::FILE* out) : out_(out) {
  output_ = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  DWORD mode = 0;
  if (GetConsoleMode(output_, &mode)) {
    if (!ConsoleShowsEscapesAsText()) {
      outputMode_ = mode;
      outputModeSet_ =
          SetConsoleMode(output_, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
      redraws_ = outputModeSet_;
    }
    CONSOLE_SCREEN_BUFFER_INFO info;
    consoleCalls_ = !redraws_ && GetConsoleScreenBufferInfo(output_, &info);
  }
  input_ = GetStdHandle(STD_INPUT_HANDLE);
  if (input_ != nullptr && input_ != INVALID_HANDLE_VALUE) {
    if (GetConsoleMode(input_, &mode)) {
      inputIsConsole_ = true;
      inputMode_ = mode;
      inputModeSet_ = SetConsoleMode(input_, (mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
                                                 ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT);
      keys_ = true;
    } else {
      keys_ = GetFileType(input_) == FILE_TYPE_PIPE;
    }
  }
}

LiveConsole::~LiveConsole() {
  if (shown_ && redraws_) {
    std::fwrite(ShowCursor.data(), 1, ShowCursor.size(), out_);
    std::fflush(out_);
  }
  if (inputModeSet_) SetConsoleMode(input_, inputMode_);
  if (outputModeSet_) SetConsoleMode(output_, outputMode_);
}

// The input is looked at even when the time is up already (a round that
// took longer than the interval), so that q is never starved.
int LiveConsole::WaitForStop(long milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (const int signal = tools::StopSignal(); signal != 0) return signal;
    const auto left = static_cast<DWORD>(MillisecondsUntil(end));
    if (keys_ && inputIsConsole_) {
      const tools::Woken woken = tools::WaitForStopOrInput(input_, static_cast<int>(left));
      if (woken == tools::Woken::Input) {
        INPUT_RECORD records[32];
        DWORD count = 0;
        if (!ReadConsoleInputA(input_, records, 32, &count)) keys_ = false;
        bool resized = false;
        for (DWORD i = 0; i < count; ++i) {
          const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
          if (records[i].EventType == KEY_EVENT && key.bKeyDown && HasQuit(&key.uChar.AsciiChar, 1))
            return 'q';
          resized = resized || records[i].EventType == WINDOW_BUFFER_SIZE_EVENT;
        }
        if (resized) return 0;
        continue;
      }
      if (woken == tools::Woken::Failed) keys_ = false;
    } else if (keys_) {
      DWORD available = 0;
      if (!PeekNamedPipe(input_, nullptr, 0, nullptr, &available, nullptr)) {
        keys_ = false;  // the writer closed it
        continue;
      }
      if (available > 0) {
        char bytes[64];
        DWORD count = 0;
        if (!ReadFile(input_, bytes, std::min<DWORD>(available, sizeof bytes), &count, nullptr))
          keys_ = false;
        if (HasQuit(bytes, count)) return 'q';
        continue;
      }
    }
    if (left == 0) return 0;
    tools::WaitForStopFor(static_cast<int>(keys_ ? std::min(left, PipePollMs) : left));
  }
}

WindowSize LiveConsole::Size() const {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!(redraws_ || consoleCalls_) || !GetConsoleScreenBufferInfo(output_, &info)) return {};
  return {info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
}

// Each line at its row from the window's top, the rest of each row of the
// window blanked (as the escapes clear the screen), the cursor left below
// the frame.
bool LiveConsole::ShowThroughConsole(std::string_view frame) {
  if (std::fflush(out_) != 0) return false;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output_, &info)) return false;
  const SHORT left = info.srWindow.Left;
  const SHORT top = info.srWindow.Top;
  const int columns = info.srWindow.Right - left + 1;
  const std::size_t width = columns > 0 ? static_cast<std::size_t>(columns) : 0;
  const SHORT height = static_cast<SHORT>(info.srWindow.Bottom - top + 1);
  SHORT lines = 0;
  std::size_t start = 0;
  for (SHORT row = 0; row < height; ++row) {
    std::string_view line;
    if (start < frame.size()) {
      const std::size_t end = std::min(frame.find('\n', start), frame.size());
      line = frame.substr(start, std::min(end - start, width));
      start = end + 1;
      lines = static_cast<SHORT>(row + 1);
    }
    const COORD at = {left, static_cast<SHORT>(top + row)};
    DWORD done = 0;
    if (!SetConsoleCursorPosition(output_, at) ||
        (!line.empty() &&
         !WriteConsoleA(output_, line.data(), static_cast<DWORD>(line.size()), &done, nullptr))) {
      return false;
    }
    const COORD rest = {static_cast<SHORT>(left + static_cast<SHORT>(line.size())), at.Y};
    FillConsoleOutputCharacterA(output_, ' ', static_cast<DWORD>(width - line.size()), rest, &done);
  }
  shown_ = true;
  return SetConsoleCursorPosition(
      output_, {left, static_cast<SHORT>(top + std::min<SHORT>(lines, static_cast<SHORT>(height - 1)))});
}

#else

WindowSize LiveConsole::Size() const {
  winsize size{};
  if (!redraws_ || ioctl(fileno(out_), TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

LiveConsole::LiveConsole(std::FILE* out) : out_(out) {
  const char* const term = std::getenv("TERM");
  redraws_ = isatty(fileno(out)) && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  if (redraws_) {
    // No SA_RESTART: a wait that SIGWINCH interrupts ends, and the next
    // frame comes at once in the new size.
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    gResized = 0;
    resizeSet_ = sigaction(SIGWINCH, &action, &savedResize_) == 0;
  }

  keys_ = true;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedTerminal_) == 0) {
    termios raw = savedTerminal_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    rawSet_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
}

LiveConsole::~LiveConsole() {
  if (shown_ && redraws_) {
    std::fwrite(ShowCursor.data(), 1, ShowCursor.size(), out_);
    std::fflush(out_);
  }
  if (rawSet_) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal_);
  if (resizeSet_) sigaction(SIGWINCH, &savedResize_, nullptr);
}

// The input is looked at even when the time is up already (a round that
// took longer than the interval), so that q is never starved.
int LiveConsole::WaitForStop(long milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (const int signal = tools::StopSignal(); signal != 0) return signal;
    if (gResized != 0) {
      gResized = 0;
      return 0;
    }
    const long left = MillisecondsUntil(end);
    const tools::Woken woken =
        tools::WaitForStopOrInput(keys_ ? STDIN_FILENO : tools::NoInput, static_cast<int>(left));
    if (woken == tools::Woken::Input) {
      char bytes[64];
      const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
      if (count > 0 && HasQuit(bytes, static_cast<std::size_t>(count))) return 'q';
      // The end of the input, or an input that cannot be read: no more keys.
      if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) keys_ = false;
      continue;
    }
    if (woken == tools::Woken::Stop) continue;
    if (left == 0) return 0;
    // Nothing to wait on: sleep the rest in steps that still see a signal.
    if (woken == tools::Woken::Failed) poll(nullptr, 0, static_cast<int>(std::min(left, 50L)));
  }
}

#endif

// The stop ends the process as its signal would have (Windows: with an
// interrupt's status, 130).
int EndBySignal(int signal) {
  return tools::FinishExit(128 + signal);
}

bool LiveConsole::Show(std::string_view frame) {
#ifdef _WIN32
  if (consoleCalls_) return ShowThroughConsole(frame);
#endif
  std::string text;
  if (redraws_) {
    text = shown_ ? NextFrame : FirstFrame;
    std::size_t start = 0;
    for (std::size_t end = frame.find('\n'); end != std::string_view::npos; end = frame.find('\n', start)) {
      text.append(frame.substr(start, end - start)).append(EndOfLine).push_back('\n');
      start = end + 1;
    }
    text.append(EndOfFrame);
  } else {
    // One frame after the other, a blank line between them.
    if (shown_) text = "\n";
    text.append(frame);
  }
  shown_ = true;
  return std::fwrite(text.data(), 1, text.size(), out_) == text.size() && std::fflush(out_) == 0;
}

}  // namespace tbphost
