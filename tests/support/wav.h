// Reading a captured WAV file and finding the tones in it: where each begins and ends,
// to a fraction of a sample, and its frequency, to a small fraction of a hertz.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tweem::test {

struct WavFile {
  unsigned rate = 0;
  unsigned channels = 0;
  unsigned bits = 0;
  std::vector<std::int16_t> samples;  // the first channel; 16-bit PCM only
  std::uint64_t file_size = 0;
  std::uint32_t riff_size = 0;   // as the header says
  std::uint32_t data_size = 0;   // as the data chunk's header says
  std::uint64_t data_bytes = 0;  // as present after the data chunk's header

  /// The lengths in the header match the file: it was closed properly.
  bool complete() const {
    return riff_size == file_size - 8 && data_size == data_bytes && data_bytes > 0;
  }
};

/// The file's format and samples, or nothing when it is not a 16-bit PCM WAV file.
std::optional<WavFile> read_wav(const std::filesystem::path& path);

/// Writes `samples` as a mono 16-bit PCM WAV file at `rate`.
void write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples,
               unsigned rate);

/// A stretch of samples [begin, end).
struct Span {
  std::size_t begin = 0, end = 0;
};

/// Runs of at least `min_length` samples that are exactly zero: silence, as opposed to
/// a wave passing through zero.
std::vector<Span> silent_runs(std::span<const std::int16_t> samples, std::size_t min_length = 2);

/// The stretches of sound between silent runs.
std::vector<Span> sounding_spans(std::span<const std::int16_t> samples);

/// Where the wave crosses zero, in samples, linearly interpolated; within [begin, end).
std::vector<double> zero_crossings(std::span<const std::int16_t> samples, Span within);

/// One tone of a square wave: start and end in samples (fractional), its frequency.
struct FoundTone {
  double start = 0, end = 0;
  double frequency = 0;
};

/// The tones of one stretch of sound, told apart by the spacing of the zero crossings.
/// Each tone's crossings are fitted to a straight line (so its frequency is found to a
/// small fraction of a hertz); since the wave's phase runs on across a boundary, two
/// neighbours' lines meet where the boundary is. The first tone starts at the span's
/// begin, the last ends at its end. Tones of fewer than 8 half cycles are not told.
std::vector<FoundTone> find_tones(std::span<const std::int16_t> samples, unsigned rate,
                                  Span within);

}  // namespace tweem::test
