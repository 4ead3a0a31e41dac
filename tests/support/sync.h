// What was seen against what was heard: the bar's flips, found by a terminal emulator in
// the program's output stamped as it arrived, and the tones of a recording placed on the
// same monotonic clock; each flip against the start of the tone it goes with.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tweem::test {

using SteadyTime = std::chrono::steady_clock::time_point;

/// A program's output as it arrived: the bytes, and after each read the length they had
/// reached and when.
struct StampedOutput {
  std::string bytes;
  std::vector<std::pair<std::size_t, SteadyTime>> arrivals;

  void add(std::string_view read, SteadyTime at) {
    bytes.append(read);
    arrivals.emplace_back(bytes.size(), at);
  }
};

/// The moment the bar (row 19, columns 9 to 73) came to be all ▄ (`lower`, the sweep
/// drawn with the 500 Hz tone) or all ▀ (the sweep of the 800 Hz tone): the arrival of
/// the read that completed it.
struct BarFlip {
  SteadyTime at;
  bool lower = true;
};

/// Every flip of the bar in `output`, fed read by read to a terminal of the given size.
std::vector<BarFlip> bar_flips(const StampedOutput& output, int rows = 25, int columns = 80);

/// When `text` first showed in row `row` of `output` (fed read by read, as above).
std::optional<SteadyTime> first_shown(const StampedOutput& output, int row, const std::string& text,
                                      int rows = 25, int columns = 80);

/// A tone as it was heard: when it started and ended, and its frequency.
struct HeardTone {
  SteadyTime start, end;
  double frequency = 0;
  double milliseconds() const;
};

/// A recording of what a listener heard, with when its sample 0 was heard and how long a
/// sample lasts (a drifting card's samples are not quite 1/rate long).
struct Recording {
  std::span<const std::int16_t> samples;
  unsigned rate = 48000;
  SteadyTime first_sample_at;
  double seconds_per_sample = 1.0 / 48000;

  SteadyTime time_of(double sample) const;
};

/// What a recording of the alert holds. A tone whose wave jumps (frames dropped to catch
/// up with the clock) is found in pieces of one frequency: they count as one tone.
struct Heard {
  std::vector<HeardTone> alternation;  // from the first 500 Hz tone, while 500/800 alternate
  std::vector<HeardTone> after;        // every tone after the alternation: the farewell
  std::size_t silent_between = 0;      // silent samples between the alternation's tones
  std::size_t gaps_between = 0;        // how many silences those are
  std::size_t jumps = 0;               // tones heard in more than one piece
  std::optional<SteadyTime> first_sound, last_sound;
};
Heard what_was_heard(const Recording& recording);

/// The tone of `after` within 5 Hz of `hertz`, if one was heard.
std::optional<HeardTone> heard_tone(const std::vector<HeardTone>& after, double hertz);

/// Each flip against the start of its tone, in milliseconds: negative when the picture
/// came first. They are paired from the end, where the alert ends with an 800 Hz tone: the
/// last flip goes with that tone when it is a ▀ one, else with the 500 Hz tone before
/// it (the key came after the last sweep was drawn, and the thank-you line went out with
/// it); the flip before with the tone before, and so back. Flips before the first tone
/// heard have none: a card that starts late may have the sound's start dropped.
struct FlipOffsets {
  std::vector<double> milliseconds;  // in the flips' order
  std::size_t unheard = 0;           // flips before the first tone heard
  std::size_t mismatched = 0;  // pairs whose flip and tone are not of one kind (▄ and 500 Hz)
  double worst(std::size_t from = 0) const;  // furthest from 0, with its sign, from pair `from`
  double median() const;
};
FlipOffsets flip_offsets(const std::vector<BarFlip>& flips,
                         const std::vector<HeardTone>& alternation);

}  // namespace tweem::test
