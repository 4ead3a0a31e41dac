// libFuzzer target: the key decoder and the cursor-answer parser on any bytes.
//
// The first byte chooses the options (an answer outstanding, the rxvt dialect) and the size
// of the reads in which the rest arrives; the polls then run as the keyboard runs them,
// reading only when nothing complete is waiting. Checked: every poll ends, each takes or
// waits for bytes, Key Texts have one of their three forms, and what waits unfinished
// never grows past one sequence.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/keys.h"
#include "console/terminal.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_key_text(const tweem::Text& key) {
  check(key.size() <= 2);
  if (key.size() == 1) check(key[0] != '\0');
  if (key.size() == 2) {
    check(key[0] == '\0');
    check(tweem::in_extended_key_table(static_cast<std::uint8_t>(key[1])));
  }
}

void fuzz_cursor_answer(std::string_view bytes) {
  const auto answer = tweem::find_cursor_answer(bytes);
  if (!answer) return;
  check(answer->begin < answer->end && answer->end <= bytes.size());
  const std::string_view found = bytes.substr(answer->begin, answer->end - answer->begin);
  check(found.substr(0, 2) == "\x1b[" && found.back() == 'R');
  check(answer->position.row >= 1 && answer->position.column >= 1);
}

void fuzz_decoder(std::uint8_t control, std::string_view bytes) {
  for (const bool complete : {false, true}) {
    if (const auto decoded = tweem::decode_key(bytes, complete)) {
      check(decoded->length >= 1 && decoded->length <= bytes.size());
    } else {
      check(bytes.empty() || !complete);
    }
  }

  tweem::KeyPollOptions options;
  options.answer_outstanding = (control & 1) != 0;
  options.dialect = (control & 2) ? tweem::KeyDialect::rxvt : tweem::KeyDialect::standard;
  const std::size_t read_size = 1 + (control >> 2);
  std::string pending;
  std::size_t next = 0;
  for (;;) {
    const std::size_t before = pending.size();
    const tweem::KeyPoll poll = tweem::poll_keys(pending, options);
    check_key_text(poll.key);
    if (poll.cursor_answer) options.answer_outstanding = false;
    if (!poll.wants_input) {
      check(pending.size() < before);  // a poll that gives a key took its bytes
      continue;
    }
    check(poll.key.empty());
    // An unfinished sequence (with an Alt prefix at most) is all that may wait.
    check(pending.size() <= tweem::max_sequence_length + 1);
    if (options.input_complete) {
      check(pending.empty());
      break;
    }
    if (next == bytes.size()) {
      options.input_complete = true;  // no more comes: take what waits as it stands
      continue;
    }
    const std::string_view read = bytes.substr(next, read_size);
    pending.append(read);
    next += read.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz_cursor_answer(bytes);
  fuzz_decoder(data[0], bytes);
  return 0;
}
