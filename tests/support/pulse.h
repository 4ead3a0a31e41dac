// A real PulseAudio server for the tests and benchmarks: started in user mode with a
// runtime directory of its own and one null sink, so that nothing of the machine's sound
// setup is used or changed, and a recorder of that sink's monitor that puts every sample
// it takes on the monotonic clock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tweem::test {

/// A pulseaudio process of its own, in `dir`: its socket `dir`/native, its runtime
/// directory and home under `dir`, its log in `dir`/server.log. One null sink, "tweem",
/// 48 kHz mono, always running (no module suspends it). The server is stopped when this
/// object goes, and killed if the process that started it dies first. It runs as root
/// too: in user mode it only warns.
class PulseServer {
 public:
  static constexpr const char* kSink = "tweem";

  explicit PulseServer(const std::filesystem::path& dir);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  /// Whether the server took a client within its start-up time; see log() when not.
  bool ready() const { return ready_; }
  std::string log() const;
  /// The server's address, as a client names it: "unix:/abs/native".
  std::string address() const { return "unix:" + (dir_ / "native").string(); }
  /// Makes `home` a user's home whose ALSA default device plays through this server:
  /// `pcm.!default { type pulse }` in its .asoundrc, and its client configuration naming
  /// the server, never starting one of its own.
  void make_client_home(const std::filesystem::path& home) const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

/// Records the null sink's monitor, 48 kHz mono, from construction until stop(), on
/// libpulse's own thread, as it comes (10 ms at a time). After each read the monotonic
/// clock less the stream's latency (signed: a monitor's data comes before the sink has
/// played it) says when the next sample is heard; the median over all reads places
/// sample 0 on the monotonic clock.
class PulseRecorder {
 public:
  static constexpr unsigned kRate = 48000;

  explicit PulseRecorder(const PulseServer& server);
  ~PulseRecorder();
  PulseRecorder(const PulseRecorder&) = delete;
  PulseRecorder& operator=(const PulseRecorder&) = delete;

  /// Whether the recording stream opened; see error() when not.
  bool recording() const { return recording_; }
  const std::string& error() const { return error_; }
  /// Ends the recording; what follows reads what it holds.
  void stop();

  const std::vector<std::int16_t>& samples() const { return samples_; }
  /// When sample 0 was heard (the sink played it), on the monotonic clock.
  std::chrono::steady_clock::time_point first_sample_at() const { return first_; }
  /// How far the middle 90 % of the reads' placements of sample 0 lie from the median:
  /// a large one means samples were lost or the stamps are not to be trusted.
  std::chrono::microseconds spread() const { return spread_; }
  /// Samples the server dropped (holes in the stream), recorded as silence.
  std::size_t lost() const { return lost_; }
  /// Writes the samples as a 16-bit mono WAV file, to listen to or plot.
  void save_wav(const std::filesystem::path& path) const;

 private:
  struct Connection;
  void take_readable();

  std::unique_ptr<Connection> connection_;
  bool recording_ = false;
  std::string error_;
  std::vector<std::int16_t> samples_;
  std::vector<std::chrono::steady_clock::time_point> placements_;  // of sample 0, per read
  std::size_t lost_ = 0;
  std::chrono::steady_clock::time_point first_{};
  std::chrono::microseconds spread_{0};
};

}  // namespace tweem::test
