// libFuzzer target: the reply reader and the key decoder on any bytes.
//
// The first byte chooses the options (an answer outstanding, the rxvt dialect) and the size
// of the reads in which the rest arrives. The reply reader takes the bytes whole and in
// reads of that size: the key bytes it passes on are the same either way, come in order
// from the input, and nothing stays held once its moment has passed. The polls then run
// over those key bytes as the keyboard runs them, reading only when nothing complete is
// waiting. Checked: every poll ends, each takes or waits for bytes, Key Texts have one of
// their three forms, and what waits unfinished never grows past one sequence.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/keys.h"
#include "console/replies.h"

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

using Clock = tweem::ReplyReader::Clock;

std::string read_replies(std::string_view bytes, std::size_t read_size, bool answer_outstanding,
                         tweem::ReplyReader& reader) {
  if (answer_outstanding) reader.expect_cursor_answer();
  std::string keys;
  for (std::size_t at = 0; at < bytes.size(); at += read_size) {
    reader.feed(bytes.substr(at, read_size), Clock::time_point{}, keys);
  }
  return keys;
}

// Gives the key bytes the reply reader leaves of `bytes`.
std::string fuzz_replies(std::string_view bytes, std::size_t read_size, bool answer_outstanding) {
  tweem::ReplyReader whole, in_reads;
  std::string keys = read_replies(bytes, bytes.size() + 1, answer_outstanding, whole);
  check(keys == read_replies(bytes, read_size, answer_outstanding, in_reads));
  check(whole.cursor_answers() <= (answer_outstanding ? 1 : 0));
  check(whole.cursor_answers() == in_reads.cursor_answers());
  check(whole.cursor_position() == in_reads.cursor_position());
  if (const auto position = whole.cursor_position()) {
    check(position->row >= 1 && position->column >= 1);
  }
  // Key bytes are the input's, in order, some taken out.
  std::size_t next = 0;
  for (const char b : keys) {
    while (next < bytes.size() && bytes[next] != b) ++next;
    check(next < bytes.size());
    ++next;
  }
  whole.expire(whole.held_until(), keys);
  check(!whole.holding());
  return keys;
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
  options.dialect = (control & 2) ? tweem::KeyDialect::rxvt : tweem::KeyDialect::standard;
  const std::size_t read_size = 1 + (control >> 2);
  const std::string keys = fuzz_replies(bytes, read_size, (control & 1) != 0);
  bytes = keys;
  std::string pending;
  std::size_t next = 0;
  for (;;) {
    const std::size_t before = pending.size();
    const tweem::KeyPoll poll = tweem::poll_keys(pending, options);
    check_key_text(poll.key);
    if (!poll.wants_input) {
      check(pending.size() < before);  // a poll that gives a key took its bytes
      continue;
    }
    check(poll.key.empty());
    // An unfinished sequence (with an Alt prefix at most) is all that may wait.
    check(pending.size() <= tweem::kMaxSequenceLength + 1);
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
  fuzz_decoder(data[0], bytes);
  return 0;
}
