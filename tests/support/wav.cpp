#include "support/wav.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace tweem::test {

// ---- reading -------------------------------------------------------------------------

namespace {

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

}  // namespace

std::optional<WavFile> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return std::nullopt;
  }
  WavFile wav;
  wav.file_size = bytes.size();
  wav.riff_size = le32(bytes, 4);
  bool have_format = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = le32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      if (le16(bytes, body) != 1) return std::nullopt;  // PCM only
      wav.channels = le16(bytes, body + 2);
      wav.rate = le32(bytes, body + 4);
      wav.bits = le16(bytes, body + 14);
      have_format = true;
    } else if (id == "data") {
      if (!have_format || wav.bits != 16 || wav.channels == 0) return std::nullopt;
      wav.data_size = size;
      // A capture cut off before its end says a length it does not have: read what is there.
      wav.data_bytes = bytes.size() - body;
      const std::size_t frame = 2u * wav.channels;
      for (std::size_t i = body; i + frame <= bytes.size(); i += frame) {
        wav.samples.push_back(static_cast<std::int16_t>(le16(bytes, i)));
      }
      return wav;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

// ---- silence -------------------------------------------------------------------------

std::vector<Span> silent_runs(std::span<const std::int16_t> samples, std::size_t min_length) {
  std::vector<Span> runs;
  std::size_t i = 0;
  while (i < samples.size()) {
    if (samples[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < samples.size() && samples[end] == 0) ++end;
    if (end - i >= min_length) runs.push_back({i, end});
    i = end;
  }
  return runs;
}

std::vector<Span> sounding_spans(std::span<const std::int16_t> samples) {
  std::vector<Span> spans;
  std::size_t from = 0;
  for (const Span& quiet : silent_runs(samples)) {
    if (quiet.begin > from) spans.push_back({from, quiet.begin});
    from = quiet.end;
  }
  if (from < samples.size()) spans.push_back({from, samples.size()});
  return spans;
}

// ---- tones ---------------------------------------------------------------------------

std::vector<double> zero_crossings(std::span<const std::int16_t> samples, Span within) {
  std::vector<double> crossings;
  for (std::size_t i = within.begin; i + 1 < within.end; ++i) {
    const double a = samples[i], b = samples[i + 1];
    // A zero sample counts once: at the sample itself, on the way down or up.
    if ((a > 0 && b <= 0) || (a < 0 && b >= 0)) crossings.push_back(i + a / (a - b));
  }
  return crossings;
}

namespace {

// A straight line through crossings i = first..last: position = at + slope x i.
struct Line {
  double at = 0, slope = 0;
};

Line fit(const std::vector<double>& crossings, std::size_t first, std::size_t last) {
  const double n = static_cast<double>(last - first + 1);
  double sum_i = 0, sum_x = 0, sum_ii = 0, sum_ix = 0;
  for (std::size_t i = first; i <= last; ++i) {
    const double index = static_cast<double>(i), x = crossings[i];
    sum_i += index;
    sum_x += x;
    sum_ii += index * index;
    sum_ix += index * x;
  }
  const double slope = (n * sum_ix - sum_i * sum_x) / (n * sum_ii - sum_i * sum_i);
  return {(sum_x - slope * sum_i) / n, slope};
}

}  // namespace

std::vector<FoundTone> find_tones(std::span<const std::int16_t> samples, unsigned rate,
                                  Span within) {
  const std::vector<double> crossings = zero_crossings(samples, within);
  // Runs of crossings that are evenly spaced, to within a sample: one run per tone.
  // The spacing that straddles a boundary belongs to neither.
  struct Run {
    std::size_t first, last;  // crossing indices
  };
  std::vector<Run> runs;
  constexpr double kSpacingTolerance = 0.5;  // the crossings' own jitter is a tenth of that
  for (std::size_t i = 0; i + 1 < crossings.size();) {
    double mean = crossings[i + 1] - crossings[i];
    std::size_t last = i + 1;
    while (last + 1 < crossings.size() &&
           std::abs(crossings[last + 1] - crossings[last] - mean) < kSpacingTolerance) {
      ++last;
      mean = (crossings[last] - crossings[i]) / static_cast<double>(last - i);
    }
    if (last - i >= 8) runs.push_back({i, last});
    i = last;
  }
  std::vector<FoundTone> tones;
  std::vector<Line> lines;
  for (const Run& run : runs) {
    // The crossings next to a boundary may be bent by it: fit the inner ones.
    const Line line = fit(crossings, run.first + 1, run.last - 1);
    lines.push_back(line);
    tones.push_back({0, 0, rate / (2 * line.slope)});
  }
  for (std::size_t t = 0; t < tones.size(); ++t) {
    if (t == 0) {
      tones[t].start = static_cast<double>(within.begin);
    } else {
      // Both lines give the crossing number (the phase) at each moment; they agree at
      // the boundary: at + slope i = at' + slope' i.
      const Line& a = lines[t - 1];
      const Line& b = lines[t];
      const double index = (b.at - a.at) / (a.slope - b.slope);
      tones[t].start = a.at + a.slope * index;
      tones[t - 1].end = tones[t].start;
    }
  }
  if (!tones.empty()) tones.back().end = static_cast<double>(within.end);
  return tones;
}

void write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples,
               unsigned rate) {
  std::ofstream out(path, std::ios::binary);
  const auto le = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * sizeof(std::int16_t));
  out << "RIFF";
  le(36 + data, 4);
  out << "WAVEfmt ";
  le(16, 4), le(1, 2), le(1, 2), le(rate, 4), le(rate * 2, 4), le(2, 2), le(16, 2);
  out << "data";
  le(data, 4);
  out.write(reinterpret_cast<const char*>(samples.data()), data);
}

}  // namespace tweem::test
