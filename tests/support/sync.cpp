/*
 * Measures how closely a bar drawn on the screen keeps time with recorded tones. The program's
 * stamped output is replayed through a virtual screen, which dates each flip of the bar, while the
 * recording is cut into tones: the alternation of 500 and 800 Hz and what follows it. flip_offsets
 * then pairs flips with tones, counting back from the last ones, and subtracts their times, so
 * both must be on the same clock.
 */
#include "support/sync.h"

#include <algorithm>
#include <cmath>

#include "support/vterm_screen.h"
#include "support/wav.h"

namespace tweem::test {

namespace {

constexpr int kBarRow = 19;
constexpr int kBarFirst = 9, kBarLast = 73;  // the columns both sweeps fill

enum class Bar { other, lower, upper };

// The bar counts only when all 65 cells from column 9 to 73 hold the same half block, so one
// caught halfway through a redraw is other.
Bar bar_of(const VtermScreen& screen) {
  const char32_t first = screen.cell(kBarRow, kBarFirst).character;
  if (first != U'▄' && first != U'▀') return Bar::other;
  for (int column = kBarFirst + 1; column <= kBarLast; ++column) {
    if (screen.cell(kBarRow, column).character != first) return Bar::other;
  }
  return first == U'▄' ? Bar::lower : Bar::upper;
}

bool near(double frequency, double wanted, double within) {
  return std::abs(frequency - wanted) < within;
}

}  // namespace

std::vector<BarFlip> bar_flips(const StampedOutput& output, int rows, int columns) {
  VtermScreen screen(rows, columns);
  std::vector<BarFlip> flips;
  // The last whole bar seen: a partly drawn one does not reset it, so lower, other, lower gives
  // one flip.
  Bar shown = Bar::other;
  std::size_t fed = 0;
  for (const auto& [length, at] : output.arrivals) {
    // Lengths count from the start of the output: after 100, an arrival of 250 feeds bytes 100 to
    // 249 only.
    screen.feed(std::string_view(output.bytes).substr(fed, length - fed));
    fed = length;
    const Bar now = bar_of(screen);
    if (now != Bar::other && now != shown) flips.push_back({at, now == Bar::lower});
    if (now != Bar::other) shown = now;
  }
  return flips;
}

std::optional<SteadyTime> first_shown(const StampedOutput& output, int row, const std::string& text,
                                      int rows, int columns) {
  VtermScreen screen(rows, columns);
  std::size_t fed = 0;
  for (const auto& [length, at] : output.arrivals) {
    screen.feed(std::string_view(output.bytes).substr(fed, length - fed));
    fed = length;
    if (screen.text(row).find(text) != std::string::npos) return at;
  }
  return std::nullopt;
}

double HeardTone::milliseconds() const {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

SteadyTime Recording::time_of(double sample) const {
  return first_sample_at + std::chrono::duration_cast<SteadyTime::duration>(
                               std::chrono::duration<double>(sample * seconds_per_sample));
}

Heard what_was_heard(const Recording& recording) {
  Heard heard;
  std::vector<FoundTone> found;
  for (const Span span : sounding_spans(recording.samples)) {
    const std::vector<FoundTone> tones = find_tones(recording.samples, recording.rate, span);
    for (std::size_t k = 0; k < tones.size(); ++k) {
      // Pieces of one tone meet where their lines run side by side, so the boundary
      // between them means nothing: the tone runs from the first's start to the last's end.
      if (k > 0 && near(tones[k].frequency, tones[k - 1].frequency, 2)) {
        found.back().end = tones[k].end;
        ++heard.jumps;
        continue;
      }
      found.push_back(tones[k]);
    }
  }
  // Tones before the first 500 Hz one go to neither list, and the first out of turn ends the
  // alternation: 500, 800, 500, 1000 gives three tones and leaves 1000 in after.
  std::size_t i = 0;
  while (i < found.size() && !near(found[i].frequency, 500, 8)) ++i;
  const std::size_t first = i;
  while (i < found.size() && near(found[i].frequency, (i - first) % 2 ? 800 : 500, 8)) ++i;
  auto placed = [&](const FoundTone& t) {
    return HeardTone{recording.time_of(t.start), recording.time_of(t.end), t.frequency};
  };
  for (std::size_t k = first; k < i; ++k) heard.alternation.push_back(placed(found[k]));
  for (std::size_t k = i; k < found.size(); ++k) heard.after.push_back(placed(found[k]));
  // An empty alternation has no first and last tone to look between.
  if (i > first) {
    for (const Span run : silent_runs(recording.samples)) {
      if (run.begin >= found[first].start && run.end <= found[i - 1].end) {
        heard.silent_between += run.end - run.begin;
        ++heard.gaps_between;
      }
    }
  }
  const auto sound = std::find_if(recording.samples.begin(), recording.samples.end(),
                                  [](std::int16_t s) { return s != 0; });
  if (sound != recording.samples.end()) {
    const auto last = std::find_if(recording.samples.rbegin(), recording.samples.rend(),
                                   [](std::int16_t s) { return s != 0; });
    heard.first_sound = recording.time_of(static_cast<double>(sound - recording.samples.begin()));
    // rend() - last is one past the last sounding sample: in 0 0 5 7 0 it is 4, the end of sample
    // 3.
    heard.last_sound = recording.time_of(static_cast<double>(recording.samples.rend() - last));
  }
  return heard;
}

std::optional<HeardTone> heard_tone(const std::vector<HeardTone>& after, double hertz) {
  for (const HeardTone& tone : after) {
    if (near(tone.frequency, hertz, 5)) return tone;
  }
  return std::nullopt;
}

FlipOffsets flip_offsets(const std::vector<BarFlip>& flips,
                         const std::vector<HeardTone>& alternation) {
  FlipOffsets offsets;
  if (flips.empty()) return offsets;
  // The tone of the last flip: the last one for a ▀ flip, the one before for a ▄ one.
  const std::size_t from_end = flips.back().lower ? 2 : 1;
  if (alternation.size() < from_end) {
    offsets.unheard = flips.size();
    return offsets;
  }
  const std::size_t last_tone = alternation.size() - from_end;
  const std::size_t pairs = std::min(flips.size(), last_tone + 1);
  // With 5 flips, the last a ▀, and 4 tones, last_tone is 3 and pairs is 4: flip 0 is unheard and
  // flips 1 to 4 meet tones 0 to 3.
  offsets.unheard = flips.size() - pairs;
  for (std::size_t k = 0; k < pairs; ++k) {
    const BarFlip& flip = flips[offsets.unheard + k];
    const HeardTone& tone = alternation[last_tone + 1 - pairs + k];
    // Positive when the flip came after its tone began.
    offsets.milliseconds.push_back(
        std::chrono::duration<double, std::milli>(flip.at - tone.start).count());
    if (flip.lower != near(tone.frequency, 500, 8)) ++offsets.mismatched;
  }
  return offsets;
}

double FlipOffsets::worst(std::size_t from) const {
  double worst = 0;
  for (std::size_t i = from; i < milliseconds.size(); ++i) {
    // Magnitudes are compared but the sign is kept, so early and late stay apart.
    if (std::abs(milliseconds[i]) > std::abs(worst)) worst = milliseconds[i];
  }
  return worst;
}

double FlipOffsets::median() const {
  if (milliseconds.empty()) return 0;
  std::vector<double> sorted = milliseconds;
  // With an even count this takes the upper of the two middle values: 3 of 1, 2, 3, 4.
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  return sorted[sorted.size() / 2];
}

}  // namespace tweem::test
