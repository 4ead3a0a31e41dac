// The display over a real pseudo-terminal: with standard output redirected the texts go to
// the stream as their glyph bytes with CR LF line ends, and the terminal gets none of them.
#include "console/display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace tweem {
namespace {

std::string drain(int fd) {
  std::string bytes;
  char buffer[512];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

TEST(DisplayStreamTest, TextsGoToTheStreamWithCrLfAndNotToTheTerminal) {
  int master = -1, slave = -1, stream[2] = {-1, -1};
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(::pipe2(stream, O_NONBLOCK), 0);
  ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
  {
    Terminal terminal(slave);
    Display display(terminal, {10, 1}, stream[1]);
    Screen& screen = display.screen();
    ASSERT_TRUE(screen.move_cursor(24, 70));
    screen.write_text({'\xd5', '\xcd'});
    screen.write_line("ab");
    screen.write_line("");
    display.flush();
    EXPECT_EQ(drain(stream[0]),
              "\xd5\xcd"
              "ab\r\n\r\n");
    display.flush();
    EXPECT_EQ(drain(stream[0]), "") << "each byte once";
  }
  const std::string shown = drain(master);
  EXPECT_EQ(shown.find("ab"), std::string::npos) << "the terminal shows none of the texts";
  for (const int fd : {master, slave, stream[0], stream[1]}) ::close(fd);
}

}  // namespace
}  // namespace tweem
