// The alert as a naive program would write it: every console operation goes to the
// terminal at once, in a write of its own (each cursor move, each colour, each glyph,
// each line end), with no screen model and nothing left out when unchanged. The sound
// is left out; each tone is a sleep of its length, so a pass takes as long as tweem's.
// It stops at the first key. For scripts/bench.sh to set beside tweem's output.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

namespace {

void send(const std::string& bytes) {
  (void)!::write(STDOUT_FILENO, bytes.data(), bytes.size());
}

// 16-colour SGR for VGA colours: 0-7 as 30-37 (with VGA's order of red and blue
// swapped), 8-15 bright as 90-97; 16 and up blink.
std::string sgr(int foreground, int background) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const bool blink = foreground >= 16;
  foreground %= 16;
  char out[32];
  std::snprintf(out, sizeof out, "\x1b[0%s;%d;%dm", blink ? ";5" : "",
                (foreground >= 8 ? 90 : 30) + kAnsi[foreground % 8], 40 + kAnsi[background % 8]);
  return out;
}

void set_colour(int foreground, int background) {
  send(sgr(foreground, background));
}
void move_cursor(int row, int column) {
  char out[32];
  std::snprintf(out, sizeof out, "\x1b[%d;%dH", row, column);
  send(out);
}

// Glyphs: the code page 437 ones the alert uses, as UTF-8.
std::string glyph(int code) {
  switch (code) {
    case 179:
      return "\u2502";
    case 184:
      return "\u2555";
    case 190:
      return "\u255b";
    case 205:
      return "\u2550";
    case 212:
      return "\u2558";
    case 213:
      return "\u2552";
    case 219:
      return "\u2588";
    case 220:
      return "\u2584";
    case 223:
      return "\u2580";
    default:
      return std::string(1, static_cast<char>(code));
  }
}
void write_glyphs(const std::string& glyphs) {
  for (const char c : glyphs) send(std::string(1, c));
}
void write_repeat(int count, int code) {
  for (int i = 0; i < count; ++i) send(glyph(code));
}
void line_end() {
  send("\r\n");
}

void tone(double ticks) {
  std::this_thread::sleep_for(std::chrono::duration<double>(ticks * 33 * 2048 / 1193180.0));
}

std::string now_text(const char* format) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

void draw_panel() {
  set_colour(0, 1);
  move_cursor(17, 7);
  send(glyph(213)), write_repeat(67, 205), send(glyph(184)), line_end();
  for (int row = 18; row <= 20; ++row) {
    move_cursor(row, 7), send(glyph(179));
    move_cursor(row, 75), send(glyph(179)), line_end();
  }
  move_cursor(21, 7);
  send(glyph(212)), write_repeat(67, 205), send(glyph(190)), line_end();
  set_colour(8, 0);
  move_cursor(22, 8), write_repeat(69, 219), line_end();
  for (int row = 17; row <= 21; ++row) move_cursor(row, 76), send(glyph(219)), line_end();
  set_colour(7, 0);
  const std::string blank(67, ' ');
  move_cursor(18, 8), write_glyphs(blank), line_end();
  move_cursor(18, 9);
  write_glyphs("Tralliphonix Ver. 4.00 *                       * Vexlorn 08/14/91 "), line_end();
  move_cursor(19, 8), write_glyphs(blank), line_end();
  move_cursor(20, 8), write_glyphs(blank), line_end();
  move_cursor(20, 9);
  write_glyphs("       The Transfer is            ****      /       to Continue.. "), line_end();
  set_colour(4, 0);
  move_cursor(20, 48), write_glyphs("Enter"), line_end();
  move_cursor(20, 54), write_glyphs("Return"), line_end();
}

bool pass() {
  tone(4);
  set_colour(2, 0);
  for (int column = 9; column <= 73; ++column) {
    move_cursor(19, column), send(glyph(220)), send(glyph(223)), line_end();
  }
  tone(4);
  for (int column = 72; column >= 8; --column) {
    move_cursor(19, column), send(glyph(220)), send(glyph(223)), line_end();
  }
  set_colour(20, 0);
  move_cursor(20, 32), write_glyphs("COMPLETE!!"), line_end();
  move_cursor(20, 9), write_glyphs("TWEEM"), line_end();
  set_colour(14, 0);
  move_cursor(18, 34), write_glyphs(now_text("%m-%d-%Y")), line_end();
  move_cursor(18, 47), write_glyphs(now_text("%H:%M:%S")), line_end();
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;  // the key poll
}

}  // namespace

int main() {
  termios saved{};
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    cfmakeraw(&raw);
    raw.c_oflag |= OPOST;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  send("\x1b[?25l");
  draw_panel();
  while (!pass()) {
  }
  char key = 0;
  (void)!::read(STDIN_FILENO, &key, 1);
  send("\x1b[0m\x1b[?25h");
  if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return 0;
}
