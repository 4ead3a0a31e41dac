// The escapes that reach the user, byte for byte: each notification form, the title, the
// start queries; a hostile host name; tmux's passthrough and GNU screen's pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/reach.h"

namespace tweem {
namespace {

using M = Multiplexer;
using N = NotificationForm;

std::string shown(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b == 0x1b) {
      out += "<ESC>";
    } else if (b < 0x20 || b >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "<%02x>", b);
      out += buffer;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

const Finish plain{.host = "build-01.example.org", .time = "14:03:27"};

TEST(ReachEscapes, EachNotificationFormAndItsClose) {
  const struct {
    N form;
    std::string notification;
    std::string close;
  } cases[] = {
      {N::none, "", ""},
      {N::osc99,
       "\x1b]99;i=tweem-42:d=0:p=title;COMPLETE!!\x1b\\"
       "\x1b]99;i=tweem-42:p=body;on build-01.example.org at 14:03:27\x1b\\",
       "\x1b]99;i=tweem-42:p=close;\x1b\\"},
      {N::osc777, "\x1b]777;notify;COMPLETE!!;on build-01.example.org at 14:03:27\x1b\\", ""},
      {N::osc9, "\x1b]9;COMPLETE!! on build-01.example.org at 14:03:27\x1b\\", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(notification(c.form, M::none, plain, "tweem-42")), shown(c.notification));
    EXPECT_EQ(shown(notification_close(c.form, M::none, "tweem-42")), shown(c.close));
  }
}

TEST(ReachEscapes, HostNameCleanedOfControlsSeparatorsAndLength) {
  // C0 (BEL would end the string early), ESC (would start a sequence), DEL, a C1 as an
  // 8-bit byte (0x9c is ST) and as UTF-8 (C2 9C).
  const std::string hostile = "ev\ail\x1b]2;pwn\x7f\x9c\xc2\x9cho;st";
  const Finish finish{.host = hostile, .time = "01:02:03"};
  EXPECT_EQ(shown(notification(N::osc777, M::none, finish, "")),
            shown("\x1b]777;notify;COMPLETE!!;on evil]2pwnhost at 01:02:03\x1b\\"));
  // Where ';' separates nothing it stays.
  EXPECT_EQ(shown(notification(N::osc9, M::none, finish, "")),
            shown("\x1b]9;COMPLETE!! on evil]2;pwnho;st at 01:02:03\x1b\\"));
  EXPECT_EQ(shown(title_set(finish)), shown("\x1b]2;COMPLETE!! evil]2;pwnho;st 01:02:03\x1b\\"));

  // An id keeps only what OSC 99 allows; an empty one gets a name of its own.
  EXPECT_EQ(shown(notification_close(N::osc99, M::none, "a b;c:d=e\x1b")),
            shown("\x1b]99;i=abcde:p=close;\x1b\\"));
  EXPECT_EQ(shown(notification_close(N::osc99, M::none, "")),
            shown("\x1b]99;i=tweem:p=close;\x1b\\"));

  // A long name is cut; a name with nothing left leaves it out.
  const std::string long_host(200, 'h');
  EXPECT_EQ(shown(title_set({.host = long_host, .time = "01:02:03"})),
            shown("\x1b]2;COMPLETE!! " + std::string(kMaxHostLength, 'h') + " 01:02:03\x1b\\"));
  EXPECT_EQ(shown(notification(N::osc9, M::none, {.host = "\x1b\x07", .time = "01:02:03"}, "")),
            shown("\x1b]9;COMPLETE!! at 01:02:03\x1b\\"));
  EXPECT_EQ(shown(title_set({.host = "", .time = "01:02:03"})),
            shown("\x1b]2;COMPLETE!! 01:02:03\x1b\\"));
}

TEST(ReachEscapes, TitleBellUrgencyAndStartQueries) {
  EXPECT_EQ(shown(title_set(plain)),
            shown("\x1b]2;COMPLETE!! build-01.example.org 14:03:27\x1b\\"));
  EXPECT_EQ(shown(std::string(kTitlePush)), "<ESC>[22;0t");
  EXPECT_EQ(shown(std::string(kTitlePop)), "<ESC>[23;0t");
  EXPECT_EQ(shown(std::string(kBellUrgencyOn)), "<ESC>[?1042h");
  EXPECT_EQ(shown(std::string(kBellUrgencyOff)), "<ESC>[?1042l");
  // DA1 last: its answer ends the wait for all the others.
  EXPECT_EQ(shown(start_queries()), "<ESC>[>0q<ESC>[?1042$p<ESC>[?u<ESC>[6n<ESC>[c");
}

TEST(ReachEscapes, TmuxPassthroughDoublesEveryEscape) {
  EXPECT_EQ(shown(notification(N::osc777, M::tmux, plain, "")),
            shown("\x1bPtmux;\x1b\x1b]777;notify;COMPLETE!!;on build-01.example.org at "
                  "14:03:27\x1b\x1b\\\x1b\\"));
  // Each of OSC 99's two strings doubled, inside one passthrough.
  EXPECT_EQ(shown(notification(N::osc99, M::tmux, plain, "n")),
            shown("\x1bPtmux;"
                  "\x1b\x1b]99;i=n:d=0:p=title;COMPLETE!!\x1b\x1b\\"
                  "\x1b\x1b]99;i=n:p=body;on build-01.example.org at 14:03:27\x1b\x1b\\"
                  "\x1b\\"));
  EXPECT_EQ(shown(notification_close(N::osc99, M::tmux, "n")),
            shown("\x1bPtmux;\x1b\x1b]99;i=n:p=close;\x1b\x1b\\\x1b\\"));
  EXPECT_EQ(pass_through("\x1b[23t", M::none), "\x1b[23t");
  EXPECT_EQ(pass_through("\x1b[23t", M::nested), "");
  EXPECT_EQ(notification(N::osc9, M::nested, plain, ""), "");
}

// What the terminal around GNU screen receives: the pieces' contents run together.
std::string screen_delivers(const std::string& wrapped, std::vector<std::size_t>& sizes) {
  std::string out;
  std::size_t at = 0;
  while (at < wrapped.size()) {
    EXPECT_EQ(wrapped.compare(at, 2, "\x1bP"), 0) << "a piece starts with ESC P at " << at;
    const std::size_t end = wrapped.find("\x1b\\", at + 2);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a piece is not ended";
      break;
    }
    sizes.push_back(end - at - 2);
    out.append(wrapped, at + 2, end - at - 2);
    at = end + 2;
  }
  return out;
}

TEST(ReachEscapes, ScreenTakesPiecesEndedByBel) {
  std::vector<std::size_t> sizes;
  EXPECT_EQ(shown(screen_delivers(notification(N::osc9, M::screen, plain, ""), sizes)),
            shown("\x1b]9;COMPLETE!! on build-01.example.org at 14:03:27\a"));
  EXPECT_EQ(sizes.size(), 1u);

  // Long strings: every piece within screen's limit, none ending in ESC (which would
  // make ESC ESC and a backslash of the piece's end), the whole delivered unchanged. The
  // first string's length moves the ESC of the second onto, before and after the end of
  // the first piece.
  for (std::size_t length = kScreenPieceLength - 9; length < kScreenPieceLength - 3; ++length) {
    const std::string shifted = "\x1b]2;" + std::string(length, 'x') + "\x1b\\\x1b]2;" +
                                std::string(600, 'y') + "\x1b\\\x1b]2;z\x1b\\";
    sizes.clear();
    const std::string wrapped = pass_through(shifted, M::screen);
    std::string expected = shifted;
    for (std::size_t p; (p = expected.find("\x1b\\")) != std::string::npos;) {
      expected.replace(p, 2, "\a");
    }
    EXPECT_EQ(shown(screen_delivers(wrapped, sizes)), shown(expected)) << length;
    EXPECT_GT(sizes.size(), 3u);
    for (std::size_t size : sizes) EXPECT_LE(size, kScreenPieceLength);
    for (std::size_t p = 0; (p = wrapped.find("\x1b\x1b", p)) != std::string::npos; ++p) {
      ADD_FAILURE() << "ESC ESC at " << p << ", first string of " << length;
    }
  }
}

}  // namespace
}  // namespace tweem
