// Keys sent to a real terminal (tmux) reach the key poll as the right Key Texts, and the
// terminal's settings are put back afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/tmux.h"

namespace tweem::test {
namespace {

namespace fs = std::filesystem;

std::string key_probe() {
  return std::string(TWEEM_TEST_PROGRAMS) + "/key_probe";
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct SentKey {
  std::string keys;  // tmux send-keys arguments
  std::string expected;
};

TEST(KeysInTmux, SentKeysReachThePollAsKeyTexts) {
  const std::vector<SentKey> sent = {
      {"Enter", "0d"},     {"F1", "00 3b"},   {"Up", "00 48"},    {"S-F3", "00 56"},
      {"C-Left", "00 73"}, {"M-q", "00 10"},  {"BTab", "00 0f"},  {"C-c", "03"},
      {"Home", "00 47"},   {"End", "00 4f"},  {"NPage", "00 51"}, {"DC", "00 53"},
      {"F12", "00 86"},    {"C-F5", "00 62"}, {"M-F1", "00 68"},  {"M-1", "00 78"},
      {"BSpace", "08"},    {"Space", "20"},   {"Escape", "1b"},   {"-l 'é'", "82"},
      {"-l 'й'", "3f"},    {"-l '中'", "3f"}, {"-l 'β'", "e1"},  // no glyph: "?"; a look-alike
      {"M-Enter x", "78"},  // Alt+Enter is discarded; the key behind it comes next
  };
  TempDir dir;
  TmuxPane pane(80, 24, dir.path());
  const fs::path output = dir / "keys";
  pane.type_line("stty -g > " + shell_quote((dir / "before").string()) + "; " +
                 shell_quote(key_probe()) + " " + shell_quote(output.string()) + " " +
                 std::to_string(sent.size()) + "; stty -g > " +
                 shell_quote((dir / "after").string()));
  ASSERT_TRUE(wait_until([&] { return fs::exists(output.string() + ".ready"); }));

  for (std::size_t i = 0; i < sent.size(); ++i) {
    // One key at a time: an Escape followed at once by another key would be Alt with it.
    pane.send_keys(sent[i].keys);
    ASSERT_TRUE(wait_until([&] { return lines_of(output).size() > i; }))
        << "no key came for " << sent[i].keys;
    EXPECT_EQ(lines_of(output)[i], sent[i].expected) << sent[i].keys;
  }

  ASSERT_TRUE(wait_until([&] { return !read_file(dir / "after").empty(); }));
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
}

TEST(KeysInTmux, RedirectedInputGivesItsBytesThenEnds) {
  TempDir dir;
  TmuxPane pane(80, 24, dir.path());
  const fs::path output = dir / "keys";
  pane.type_line("printf 'a\\r' | " + shell_quote(key_probe()) + " " +
                 shell_quote(output.string()) + " 10; echo done > " +
                 shell_quote((dir / "done").string()));
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "done"); }));
  EXPECT_EQ(lines_of(output), (std::vector<std::string>{"61", "0d"}));
}

}  // namespace
}  // namespace tweem::test
