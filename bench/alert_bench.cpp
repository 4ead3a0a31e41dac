// tweem on pseudo-terminals of the bench's own, beside what a user would use instead.
// Prints figures; asserts nothing.
//   alert_bench machine                 the machine the figures come from
//   alert_bench sound <seconds> <dir>   CPU per second of alerting and sound exactness:
//                                       tweem and a sox loop, side by side, on cards
//                                       whose clocks drift (bench/drift_pcm.cpp)
//   alert_bench picture <dir>           a short run of each, a key pressed after a few
//                                       passes: frequency against time, for gnuplot
//   alert_bench terminal <seconds>      bytes and write calls per pass (strace), against
//                                       the naive alert and dialog --infobox
//   alert_bench startup <runs>          exec to the panel's last byte; peak memory
//   alert_bench sync <seconds> <dir>    the bar's flips against the tones as heard, the
//                                       farewell, the way out, on the bench card at two
//                                       buffer sizes and through a PulseAudio server;
//                                       aplay of the same sound on each, beside it;
//                                       CPU and wake-ups, beside a thread that only
//                                       wakes as often; card numbers after <dir>
//                                       (0 to 3) run only those
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pulse.h"
#include "support/sync.h"
#include "support/tmux.h"
#include "support/wav.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tweem::test::FoundTone;
using tweem::test::Span;

constexpr double kFastTick = 2048.0 / 1193180.0;  // seconds
constexpr double kToneTicks = 132;                // 4 Ticks of 33 Fast ticks
constexpr double kPassSeconds = 2 * kToneTicks * kFastTick;
constexpr unsigned kRate = 48000;
constexpr const char* kCursorAnswer = "\x1b[10;1R";

double seconds_since(Clock::time_point then) {
  return std::chrono::duration<double>(Clock::now() - then).count();
}

// ---- The machine ---------------------------------------------------------------------

void print_machine() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model = "unknown CPU";
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname names{};
  uname(&names);
  std::printf("machine: %s, %ld cores, Linux %s %s\n", model.c_str(), sysconf(_SC_NPROCESSORS_ONLN),
              names.release, names.machine);
}

// ---- CPU time from /proc -------------------------------------------------------------

struct ProcStat {
  int pgrp = 0;
  double own = 0;       // utime + stime, seconds
  double children = 0;  // cutime + cstime: children already waited for
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  // From field 3 (state) on: pgrp is field 5, utime..cstime 14..17.
  if (f.size() < 15) return std::nullopt;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  ProcStat s;
  s.pgrp = std::stoi(f[5 - 3]);
  s.own = (std::stod(f[14 - 3]) + std::stod(f[15 - 3])) / tick;
  s.children = (std::stod(f[16 - 3]) + std::stod(f[17 - 3])) / tick;
  return s;
}

// CPU seconds of a live process, all its threads, to the nanosecond (the scheduler's own
// count; /proc/PID/stat counts in ticks of 10 ms, too coarse for a short window), and its
// wake-ups: the times a thread gave up the CPU to sleep.
struct TaskTimes {
  double cpu = 0;
  double wakeups = 0;
};

TaskTimes task_times(pid_t pid) {
  TaskTimes total;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double nanoseconds = 0;
    if (schedstat >> nanoseconds) total.cpu += nanoseconds / 1e9;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        total.wakeups += std::stod(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

// The CPU of a thread that does nothing but sleep to its next deadline, `per_second` times
// a second: what any program fed by a timer that often pays here before doing any work.
// On a virtual machine a wake-up's cost is mostly the host's, and changes with it.
double bare_wakeups_cpu(double per_second, double seconds) {
  if (!(per_second > 0)) return 0;
  const auto thread_cpu = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
  };
  const double cpu_start = thread_cpu();
  const auto start = Clock::now();
  const auto step =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / per_second));
  for (auto next = start + step; next - start < std::chrono::duration<double>(seconds);
       next += step) {
    std::this_thread::sleep_until(next);
  }
  return (thread_cpu() - cpu_start) / seconds_since(start) * 1e3;
}

// CPU seconds of every live process of a process group, with the children they reaped.
double group_cpu(pid_t pgrp) {
  double total = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (const auto s = proc_stat(std::stoi(name)); s && s->pgrp == pgrp) {
      total += s->own + s->children;
    }
  }
  return total;
}

// ---- A program on a pseudo-terminal that the bench reads -----------------------------

class PtyProgram {
 public:
  PtyProgram(std::vector<std::string> argv, std::vector<std::string> env, int columns = 80,
             int rows = 25) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    started_ = Clock::now();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    fcntl(master_, F_SETFL, O_NONBLOCK);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~PtyProgram() {
    if (!status_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (pidfd_ >= 0) close(pidfd_);
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  // Readable when the program has ended: polled beside the terminal, so that its end
  // is seen when it happens.
  int pidfd() const { return pidfd_; }
  Clock::time_point started() const { return started_; }
  const std::string& output() const { return output_; }
  // When the output first reached each length: [i] = (bytes so far, time).
  const std::vector<std::pair<std::size_t, Clock::time_point>>& arrivals() const {
    return arrivals_;
  }
  std::optional<Clock::time_point> answered() const { return answered_; }

  // Reads what is there; answers the cursor query at once.
  void read_ready() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      const auto at = Clock::now();
      output_.append(buffer, static_cast<std::size_t>(n));
      arrivals_.emplace_back(output_.size(), at);
    }
    // A terminal answers the cursor query and then the device attributes query (DA1),
    // which ends tweem's start-up wait; each once, as it is asked.
    const auto query = output_.find("\x1b[6n", answered_at_);
    if (query != std::string::npos) {
      type(kCursorAnswer);
      answered_ = Clock::now();
      answered_at_ = query + 4;
    }
    const auto attributes = output_.find("\x1b[c", attributes_at_);
    if (attributes != std::string::npos) {
      type("\x1b[?62;22c");
      attributes_at_ = attributes + 3;
    }
  }
  void type(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

  // Has it ended? Reaps it with its resource use.
  bool ended() {
    if (status_) return true;
    int status = 0;
    rusage usage{};
    if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
      status_ = status;
      usage_ = usage;
      ended_ = Clock::now();
      read_ready();
    }
    return status_.has_value();
  }
  std::optional<int> status() const { return status_; }
  const rusage& usage() const { return usage_; }
  Clock::time_point ended_at() const { return ended_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int pidfd_ = -1;
  Clock::time_point started_, ended_;
  std::string output_;
  std::vector<std::pair<std::size_t, Clock::time_point>> arrivals_;
  std::size_t answered_at_ = 0;
  std::size_t attributes_at_ = 0;  // DA1 queries before this offset are answered
  std::optional<Clock::time_point> answered_;
  std::optional<int> status_;
  rusage usage_{};
};

// Reads every program's output for `duration` (or until `done` holds).
template <typename Done>
void pump(const std::vector<PtyProgram*>& programs, std::chrono::duration<double> duration,
          Done done) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
  while (Clock::now() < until && !done()) {
    std::vector<pollfd> fds;
    for (PtyProgram* p : programs) {
      if (p->status()) continue;  // an ended one's terminal and pidfd stay ready
      fds.push_back({p->master(), POLLIN, 0});
      fds.push_back({p->pidfd(), POLLIN, 0});
    }
    poll(fds.data(), fds.size(), 20);
    for (PtyProgram* p : programs) {
      p->read_ready();
      p->ended();
    }
  }
}
void pump(const std::vector<PtyProgram*>& programs, std::chrono::duration<double> duration) {
  pump(programs, duration, [] { return false; });
}

// Presses Enter until every program has ended; Enter is a key to each of them.
void end_all(const std::vector<PtyProgram*>& programs) {
  for (int press = 0; press < 20; ++press) {
    bool all = true;
    for (PtyProgram* p : programs) {
      if (!p->ended()) {
        all = false;
        p->type("\r");
      }
    }
    if (all) return;
    pump(programs, 1s, [&] {
      return std::all_of(programs.begin(), programs.end(),
                         [](PtyProgram* p) { return p->ended(); });
    });
  }
}

// ---- Homes whose ALSA default device is a capture ------------------------------------

// A card in real time, drifting by `ppm`, recording what it plays into `raw`.
fs::path drift_home(const fs::path& dir, double ppm) {
  fs::create_directories(dir);
  std::ofstream(dir / ".asoundrc") << "pcm_type.drift { lib \"" << DRIFT_PCM << "\" }\n"
                                   << "pcm.!default { type drift ppm " << ppm << " file \""
                                   << (dir / "heard.raw").string() << "\" }\n";
  return dir;
}

// The tests' capture: ALSA's file plugin over a null device (it swallows samples at once).
fs::path file_home(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / ".asoundrc") << "pcm.!default { type file slave.pcm { type null } file \""
                                   << (dir / "sound.wav").string() << "\" format \"wav\" }\n";
  return dir;
}

PtyProgram* start_tweem(const fs::path& home) {
  return new PtyProgram({tweem::test::tweem_binary()},
                        {"HOME=" + home.string(), "TERM=xterm", "PATH=/usr/bin:/bin"});
}

// The alternative: the same alternation from a shell loop of sox commands. It runs while
// `home`/run exists.
pid_t start_sox_loop(const fs::path& home) {
  std::ofstream(home / "run") << "";
  const std::string script = "cd '" + home.string() +
                             "' && while [ -e run ]; do play -q -n synth 0.2266 square 500; "
                             "play -q -n synth 0.2266 square 800; done";
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    const std::string env_home = "HOME=" + home.string();
    char* const argv[] = {const_cast<char*>("/bin/bash"), const_cast<char*>("-c"),
                          const_cast<char*>(script.c_str()), nullptr};
    char* const envp[] = {const_cast<char*>(env_home.c_str()),
                          const_cast<char*>("AUDIODRIVER=alsa"),
                          const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    execve(argv[0], argv, envp);
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

// ---- What a recording holds ----------------------------------------------------------

std::vector<std::int16_t> read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::vector<FoundTone> tones_of(const std::vector<std::int16_t>& samples, unsigned rate) {
  std::vector<FoundTone> tones;
  for (const Span span : tweem::test::sounding_spans(samples)) {
    for (const FoundTone& t : tweem::test::find_tones(samples, rate, span)) tones.push_back(t);
  }
  return tones;
}

bool near(double frequency, double wanted) {
  return std::abs(frequency - wanted) < 8;
}

struct Exactness {
  std::size_t tones = 0;           // of the alternation
  double worst_error = 0;          // samples, boundaries against the ideal tick positions
  double worst_error_nominal = 0;  // the same against a card of the nominal rate
  std::size_t silent = 0;          // samples of silence between tones that should touch
  std::size_t gaps = 0;            // how many such silences
  double seconds = 0;              // of the alternation
};

// The alternation of 500 and 800 Hz tones from the first tone on: each boundary against
// where the card's clock puts Fast tick 132 x i after the first tone's start.
Exactness exactness(const std::vector<std::int16_t>& samples, unsigned rate, double ppm) {
  const auto tones = tones_of(samples, rate);
  Exactness e;
  std::size_t n = 0;
  while (n < tones.size() && near(tones[n].frequency, n % 2 ? 800 : 500)) ++n;
  if (n < 2) return e;
  e.tones = n;
  const double length = kToneTicks * kFastTick * rate * (1 + ppm / 1e6);
  const double nominal = kToneTicks * kFastTick * rate;
  const double first = tones[0].start;
  for (std::size_t i = 1; i < n; ++i) {
    e.worst_error = std::max(e.worst_error, std::abs(tones[i].start - (first + i * length)));
    e.worst_error_nominal =
        std::max(e.worst_error_nominal, std::abs(tones[i].start - (first + i * nominal)));
  }
  const Span alternation{static_cast<std::size_t>(tones[0].start),
                         static_cast<std::size_t>(tones[n - 1].end)};
  for (const Span run : tweem::test::silent_runs(samples)) {
    if (run.begin >= alternation.begin && run.end <= alternation.end) {
      e.silent += run.end - run.begin;
      ++e.gaps;
    }
  }
  e.seconds = (tones[n - 1].end - tones[0].start) / rate;
  return e;
}

std::string card_report(const fs::path& home) {
  std::ifstream in(home / "heard.raw.report");
  std::string line, last;
  unsigned long long dry = 0;
  int opens = 0;
  long long least = -1, most = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string key;
    double ppm;
    int starts;
    unsigned long long d;
    long long l, m;
    f >> key >> ppm >> key >> starts >> key >> d >> key >> l >> key >> m;
    dry += d;
    ++opens;
    least = least < 0 ? l : std::min(least, l);
    most = std::max(most, m);
  }
  char text[160];
  std::snprintf(text, sizeof text,
                "card: %d open(s), %llu frames played dry, fill %lld..%lld frames", opens, dry,
                least, most);
  return text;
}

// ---- sound: CPU and exactness --------------------------------------------------------

struct Contender {
  std::string label;
  fs::path home;
  double ppm = 0;
  bool drifting_card = true;
  std::unique_ptr<PtyProgram> tweem;  // or
  pid_t loop = -1;                    // the sox loop
  double cpu_start = 0, cpu_end = 0;
  std::size_t bytes_start = 0, bytes_end = 0;
};

double cpu_of(const Contender& c) {
  if (c.tweem) {
    const auto s = proc_stat(c.tweem->pid());
    return s ? s->own : 0;
  }
  return group_cpu(c.loop);
}

int sound(double seconds, const fs::path& dir) {
  print_machine();
  std::vector<Contender> all;
  auto add = [&](std::string label, std::string name, double ppm, bool sox, bool drifting) {
    Contender c;
    c.label = std::move(label);
    c.ppm = ppm;
    c.drifting_card = drifting;
    c.home = drifting ? drift_home(dir / name, ppm) : file_home(dir / name);
    if (sox) {
      c.loop = start_sox_loop(c.home);
    } else {
      c.tweem.reset(start_tweem(c.home));
    }
    all.push_back(std::move(c));
  };
  add("tweem, file capture", "tweem-file", 0, false, false);
  add("tweem, card +0 ppm", "tweem-0", 0, false, true);
  add("tweem, card +100 ppm", "tweem-fast", 100, false, true);
  add("tweem, card -100 ppm", "tweem-slow", -100, false, true);
  add("sox loop, card +0 ppm", "sox-0", 0, true, true);
  add("sox loop, card +100 ppm", "sox-fast", 100, true, true);
  std::vector<PtyProgram*> ptys;
  for (auto& c : all) {
    if (c.tweem) ptys.push_back(c.tweem.get());
  }
  // Start-up is not alerting: the window opens two seconds in.
  pump(ptys, 2s);
  const auto window = Clock::now();
  for (auto& c : all) {
    c.cpu_start = cpu_of(c);
    if (c.tweem) c.bytes_start = c.tweem->output().size();
  }
  pump(ptys, std::chrono::duration<double>(seconds));
  const double elapsed = seconds_since(window);
  for (auto& c : all) {
    c.cpu_end = cpu_of(c);
    if (c.tweem) c.bytes_end = c.tweem->output().size();
  }
  for (auto& c : all) {
    if (c.loop > 0) fs::remove(c.home / "run");
  }
  end_all(ptys);
  for (auto& c : all) {
    if (c.loop > 0) waitpid(c.loop, nullptr, 0);
  }

  std::printf(
      "\nCPU while alerting, %.0f s window (utime+stime from /proc, process and children)\n",
      elapsed);
  double tweem_cpu = 0, sox_cpu = 0;
  for (const auto& c : all) {
    const double per_second = (c.cpu_end - c.cpu_start) / elapsed * 1e3;
    std::printf("  %-26s %8.3f ms/s", c.label.c_str(), per_second);
    if (c.tweem) {
      const double passes = elapsed / kPassSeconds;
      std::printf(
          "   terminal: %6.1f bytes/pass   peak memory %ld KB   exit %d",
          static_cast<double>(c.bytes_end - c.bytes_start) / passes, c.tweem->usage().ru_maxrss,
          c.tweem->status() && WIFEXITED(*c.tweem->status()) ? WEXITSTATUS(*c.tweem->status())
                                                             : -1);
    }
    std::printf("\n");
    if (c.label == "tweem, card +0 ppm") tweem_cpu = per_second;
    if (c.label == "sox loop, card +0 ppm") sox_cpu = per_second;
  }
  if (tweem_cpu > 0) {
    std::printf("  ratio sox loop / tweem on the same card: %.0fx\n", sox_cpu / tweem_cpu);
  }

  std::printf("\nSound exactness (the alternation, 500/800 Hz, 132 Fast ticks each)\n");
  for (const auto& c : all) {
    std::vector<std::int16_t> samples;
    unsigned rate = kRate;
    if (c.drifting_card) {
      samples = read_raw(c.home / "heard.raw");
    } else if (const auto wav = tweem::test::read_wav(c.home / "sound.wav")) {
      samples = wav->samples;
      rate = wav->rate;
    }
    const Exactness e = exactness(samples, rate, c.ppm);
    std::printf(
        "  %-26s %6zu tones over %6.1f s: worst boundary error %9.2f samples (%9.2f "
        "against the nominal rate), silent between tones %8zu samples in %5zu gaps\n",
        c.label.c_str(), e.tones, e.seconds, e.worst_error, e.worst_error_nominal, e.silent,
        e.gaps);
    if (c.drifting_card) std::printf("  %-26s %s\n", "", card_report(c.home).c_str());
  }
  return 0;
}

// ---- picture: frequency against time -------------------------------------------------

// Steps of frequency against time, silence as 0 Hz, for gnuplot.
void write_steps(const std::vector<std::int16_t>& samples, unsigned rate, const fs::path& out) {
  std::ofstream f(out);
  double at = 0;
  for (const FoundTone& t : tones_of(samples, rate)) {
    if (t.start > at + 1) f << at / rate << " 0\n" << t.start / rate << " 0\n";
    f << t.start / rate << " " << t.frequency << "\n" << t.end / rate << " " << t.frequency << "\n";
    at = t.end;
  }
  if (samples.size() > at + 1) f << at / rate << " 0\n" << samples.size() / double(rate) << " 0\n";
}

int picture(const fs::path& dir) {
  const fs::path tweem_home = drift_home(dir / "tweem", 100);
  const fs::path sox_home = drift_home(dir / "sox", 100);
  std::unique_ptr<PtyProgram> tweem(start_tweem(tweem_home));
  const pid_t loop = start_sox_loop(sox_home);
  // A key after four passes.
  pump({tweem.get()}, std::chrono::duration<double>(4 * kPassSeconds + 0.1));
  fs::remove(sox_home / "run");
  end_all({tweem.get()});
  waitpid(loop, nullptr, 0);
  write_steps(read_raw(tweem_home / "heard.raw"), kRate, dir / "tweem.dat");
  write_steps(read_raw(sox_home / "heard.raw"), kRate, dir / "sox.dat");
  std::printf("picture data: %s %s\n", (dir / "tweem.dat").c_str(), (dir / "sox.dat").c_str());
  return 0;
}

// ---- terminal: bytes and write calls per pass ----------------------------------------

struct Trace {
  std::size_t writes = 0, bytes = 0, passes = 0;
};

// strace's log: write calls of the program's main thread, and its key polls (a poll
// with no wait) as the ends of passes. Only what comes after the first pass counts.
Trace count_trace(const fs::path& log, pid_t main_pid) {
  std::ifstream in(log);
  std::string line;
  Trace t;
  bool counting = false;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    pid_t pid = 0;
    f >> pid;
    if (pid != main_pid) continue;
    if (line.find(" poll([") != std::string::npos && line.find("], 1, 0)") != std::string::npos) {
      if (counting) ++t.passes;
      counting = true;  // the first pass ends here
      continue;
    }
    if (!counting || line.find(" write(") == std::string::npos) continue;
    const auto equals = line.rfind("= ");
    if (equals == std::string::npos) continue;
    const long n = std::atol(line.c_str() + equals + 2);
    if (n < 0) continue;
    ++t.writes;
    t.bytes += static_cast<std::size_t>(n);
  }
  return t;
}

// Runs `program` under strace on a terminal for `seconds`, then presses Enter.
Trace traced(const std::string& program, const fs::path& home, double seconds) {
  const fs::path log = home / "strace.log";
  PtyProgram run({"/usr/bin/strace", "-f", "-qq", "-e", "trace=write,poll", "-e", "signal=none",
                  "-s", "0", "-o", log.string(), program},
                 {"HOME=" + home.string(), "TERM=xterm", "PATH=/usr/bin:/bin"});
  pump({&run}, std::chrono::duration<double>(seconds));
  end_all({&run});
  // The traced program is strace's first child: the lowest pid in the log.
  std::ifstream in(log);
  pid_t lowest = 0;
  for (std::string line; std::getline(in, line);) {
    const pid_t pid = std::atoi(line.c_str());
    if (pid > 0 && (lowest == 0 || pid < lowest)) lowest = pid;
  }
  return count_trace(log, lowest);
}

int terminal(double seconds, const fs::path& dir) {
  print_machine();
  std::printf("\nTerminal output per pass after the first (strace of write calls, 80x25 pty)\n");
  fs::create_directories(dir / "tweem");
  std::ofstream(dir / "tweem" / ".asoundrc") << "pcm.!default { type null }\n";
  fs::create_directories(dir / "naive");
  const Trace t = traced(tweem::test::tweem_binary(), dir / "tweem", seconds);
  const Trace n = traced(NAIVE_ALERT, dir / "naive", seconds);
  auto row = [](const char* label, const Trace& x) {
    std::printf("  %-22s %4zu passes  %8.1f bytes/pass  %7.2f writes/pass\n", label, x.passes,
                x.passes ? double(x.bytes) / x.passes : 0.0,
                x.passes ? double(x.writes) / x.passes : 0.0);
  };
  row("tweem", t);
  row("naive (op by op)", n);
  if (t.passes && n.passes && t.bytes && t.writes) {
    std::printf("  ratio naive / tweem: %.1fx bytes, %.0fx writes\n",
                (double(n.bytes) / n.passes) / (double(t.bytes) / t.passes),
                (double(n.writes) / n.passes) / (double(t.writes) / t.passes));
  }

  // dialog draws a box of the panel's size (67x5 inside) with its shadow, once.
  fs::create_directories(dir / "dialog");
  const fs::path log = dir / "dialog" / "strace.log";
  const std::string text = "The Transfer is COMPLETE!!";
  std::vector<double> times;
  std::size_t bytes = 0, writes = 0;
  for (int i = 0; i < 10; ++i) {
    PtyProgram run({"/usr/bin/dialog", "--infobox", text, "7", "69"},
                   {"HOME=" + (dir / "dialog").string(), "TERM=xterm", "PATH=/usr/bin:/bin"});
    pump({&run}, 5s, [&] { return run.ended(); });
    times.push_back(std::chrono::duration<double>(run.ended_at() - run.started()).count() * 1e3);
    bytes = run.output().size();
  }
  {
    PtyProgram run({"/usr/bin/strace", "-f", "-qq", "-e", "trace=write", "-s", "0", "-o",
                    log.string(), "/usr/bin/dialog", "--infobox", text, "7", "69"},
                   {"HOME=" + (dir / "dialog").string(), "TERM=xterm", "PATH=/usr/bin:/bin"});
    pump({&run}, 5s, [&] { return run.ended(); });
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.find(" write(") != std::string::npos) ++writes;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "  dialog --infobox 7x69   %zu bytes, %zu writes to draw it once; exec to exit "
      "%.2f ms (median of %zu, min %.2f)\n",
      bytes, writes, times[times.size() / 2], times.size(), times.front());
  if (t.passes && t.bytes) {
    const double per_pass = double(t.bytes) / t.passes;
    std::printf("  dialog's one box / tweem's pass: %.1fx bytes\n", bytes / per_pass);
  }
  return 0;
}

// ---- startup: exec to the panel's last byte ------------------------------------------

// The panel is the first write after the cursor query's answer and the keyboard mode:
// it ends where the output first holds the panel's bottom-right shadow and nothing more
// arrives before the sweep begins. Taken here as the arrival of the byte that ends the
// first play_tone's flush: the last byte before the first sweep glyph.
int startup(int runs, const fs::path& dir) {
  print_machine();
  const fs::path home = file_home(dir / "startup");
  std::vector<double> panel_ms, answer_ms;
  std::size_t panel_bytes = 0;
  long peak = 0;
  for (int i = 0; i < runs; ++i) {
    std::unique_ptr<PtyProgram> run(start_tweem(home));
    pump({run.get()}, 1s, [&] { return run->output().find("\u2584") != std::string::npos; });
    // The sweep's first glyph is the lower half block; the panel's bytes end before the
    // escape sequence that leads to it.
    const std::string& out = run->output();
    const auto sweep = out.find("\u2584");
    if (sweep == std::string::npos || !run->answered()) continue;
    auto panel_end = out.rfind("\x1b[", sweep);
    // The sweep's colour and cursor move come in a run of sequences: step back over them.
    while (panel_end != std::string::npos && panel_end > 0) {
      const auto before = out.rfind("\x1b[", panel_end - 1);
      if (before == std::string::npos) break;
      const std::string between = out.substr(before, panel_end - before);
      if (between.find_first_of("\xe2") != std::string::npos || between.size() > 12) break;
      panel_end = before;
    }
    panel_bytes = panel_end;
    for (const auto& [size, at] : run->arrivals()) {
      if (size >= panel_end) {
        panel_ms.push_back(std::chrono::duration<double>(at - run->started()).count() * 1e3);
        break;
      }
    }
    answer_ms.push_back(std::chrono::duration<double>(*run->answered() - run->started()).count() *
                        1e3);
    end_all({run.get()});
    peak = std::max(peak, run->usage().ru_maxrss);
  }
  std::sort(panel_ms.begin(), panel_ms.end());
  std::sort(answer_ms.begin(), answer_ms.end());
  if (panel_ms.empty()) {
    std::printf("start-up: no panel seen\n");
    return 1;
  }
  std::printf("\nStart-up on a pty that answers the cursor query at once, %zu runs\n",
              panel_ms.size());
  std::printf(
      "  exec to the panel's last byte: median %.2f ms, min %.2f, max %.2f"
      " (the first %zu bytes written)\n",
      panel_ms[panel_ms.size() / 2], panel_ms.front(), panel_ms.back(), panel_bytes);
  std::printf("  (exec to the cursor query answered: median %.2f ms)\n",
              answer_ms[answer_ms.size() / 2]);
  std::printf("  peak memory (maxrss from wait4): %ld KB\n", peak);
  return 0;
}

// ---- sync: the bar's flips against the tones as heard --------------------------------

using tweem::test::BarFlip;
using tweem::test::FlipOffsets;
using tweem::test::Heard;
using tweem::test::HeardTone;
using tweem::test::PulseRecorder;
using tweem::test::PulseServer;
using tweem::test::Recording;
using tweem::test::StampedOutput;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A card the bench plays on: the bench card at a period and buffer size, or the PulseAudio
// server of the bench's own (its null sink, recorded from its monitor).
struct SyncCard {
  std::string label;
  unsigned period = 0, buffer = 0;  // frames; 0 for the server
  unsigned start_delay_ms = 0;      // the bench card's: how late its first frame is heard
  double ppm = 0;
  bool pulse() const { return period == 0; }
};

// The bench card with the given sizes, start and drift, recording into `dir`/heard.raw.
fs::path sized_card_home(const fs::path& dir, const SyncCard& card) {
  fs::create_directories(dir);
  std::ofstream(dir / ".asoundrc")
      << "pcm_type.drift { lib \"" << DRIFT_PCM << "\" }\n"
      << "pcm.!default { type drift ppm " << card.ppm << " period " << card.period << " buffer "
      << card.buffer << " start_delay_ms " << card.start_delay_ms << " file \""
      << (dir / "heard.raw").string() << "\" }\n";
  return dir;
}

// What was heard, placed on the monotonic clock.
struct CardRecording {
  std::vector<std::int16_t> samples;
  Clock::time_point first_sample_at;
  double seconds_per_sample = 1.0 / kRate;
};

// The bench card notes in heard.raw.time when the recording's first frame was heard; its
// frames last as long as its clock's drift makes them.
std::optional<CardRecording> card_recording(const fs::path& home, double ppm) {
  CardRecording r;
  r.samples = read_raw(home / "heard.raw");
  std::ifstream time(home / "heard.raw.time");
  double first = 0;
  if (r.samples.empty() || !(time >> first)) return std::nullopt;
  r.first_sample_at = Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(first)));
  r.seconds_per_sample = 1.0 / (kRate * (1 + ppm / 1e6));
  return r;
}

// What one run on one card gave.
struct SyncRun {
  std::size_t flips = 0, tones = 0;
  FlipOffsets offsets;
  // Paired flips drawn more than a period before the card was first heard: a card that
  // starts late cannot be heard with them.
  std::size_t flips_before_sound = 0;
  Heard heard;
  double first_sound_ms = -1;  // from exec
  double key_to_exit_ms = -1;
  double key_to_thanks_ms = -1;     // the key to the thank-you line's arrival
  double sound_end_to_exit_ms = 0;  // positive: the sound had ended before the exit
  double cpu_ms_per_s = 0;
  double wakeups_per_s = 0;
  std::string card_report;
  std::string trouble;  // why a figure is missing
};

// Where the sound goes, and how it is got back: the bench card's recording, or the
// server with its recorder.
class Listener {
 public:
  Listener(const SyncCard& card, const fs::path& dir) : card_(card), home_(dir / "home") {
    if (card.pulse()) {
      server_.emplace(dir / "server");
      server_->make_client_home(home_);
      if (server_->ready()) recorder_.emplace(*server_);
    } else {
      sized_card_home(home_, card);
    }
  }
  const fs::path& home() const { return home_; }
  std::string trouble() const {
    if (server_ && !server_->ready()) return "the server did not start: " + server_->log();
    if (recorder_ && !recorder_->recording()) return "no recording: " + recorder_->error();
    return "";
  }
  // Ends the recording and gives it, placed on the monotonic clock.
  std::optional<CardRecording> heard() {
    if (!card_.pulse()) return card_recording(home_, card_.ppm);
    if (!recorder_) return std::nullopt;
    std::this_thread::sleep_for(300ms);  // what the server still held reaches the monitor
    recorder_->stop();
    return CardRecording{recorder_->samples(), recorder_->first_sample_at(), 1.0 / kRate};
  }
  std::string report() const {
    if (card_.pulse()) {
      return recorder_ ? "recording placed on the clock within " +
                             std::to_string(recorder_->spread().count()) + " us, " +
                             std::to_string(recorder_->lost()) + " samples lost"
                       : "";
    }
    std::ifstream in(home_ / "heard.raw.report");
    std::string line;
    std::getline(in, line);
    return "card: " + line;
  }

 private:
  SyncCard card_;
  fs::path home_;
  std::optional<PulseServer> server_;
  std::optional<PulseRecorder> recorder_;
};

Heard heard_of(const CardRecording& r) {
  return tweem::test::what_was_heard({r.samples, kRate, r.first_sample_at, r.seconds_per_sample});
}

SyncRun sync_tweem(const SyncCard& card, double seconds, const fs::path& dir) {
  SyncRun run;
  Listener listener(card, dir);
  if (!(run.trouble = listener.trouble()).empty()) return run;
  PtyProgram tweem({tweem::test::tweem_binary()},
                   {"HOME=" + listener.home().string(), "TERM=xterm", "PATH=/usr/bin:/bin"});
  // CPU while alerting: from a second in (start-up is not alerting) to the key.
  pump({&tweem}, 1s);
  const auto window = Clock::now();
  const TaskTimes start = task_times(tweem.pid());
  pump({&tweem}, std::chrono::duration<double>(seconds));
  const TaskTimes end = task_times(tweem.pid());
  const double window_seconds = seconds_since(window);
  run.cpu_ms_per_s = (end.cpu - start.cpu) / window_seconds * 1e3;
  run.wakeups_per_s = (end.wakeups - start.wakeups) / window_seconds;
  const auto key = Clock::now();
  tweem.type("\r");
  pump({&tweem}, 10s, [&] { return tweem.ended(); });
  if (!tweem.ended()) {
    run.trouble = "tweem did not end after Enter";
    return run;
  }
  run.key_to_exit_ms = ms_between(key, tweem.ended_at());

  StampedOutput output;
  std::size_t from = 0;
  for (const auto& [length, at] : tweem.arrivals()) {
    output.add(std::string_view(tweem.output()).substr(from, length - from), at);
    from = length;
  }
  const std::vector<BarFlip> flips = tweem::test::bar_flips(output);
  if (const auto thanks = tweem::test::first_shown(output, 19, "Thank you for using TWEEM")) {
    run.key_to_thanks_ms = ms_between(key, *thanks);
  }
  const auto recording = listener.heard();
  if (!recording) {
    run.trouble = "nothing was heard: tweem did not play on this card";
    return run;
  }
  run.heard = heard_of(*recording);
  run.flips = flips.size();
  run.tones = run.heard.alternation.size();
  run.offsets = tweem::test::flip_offsets(flips, run.heard.alternation);
  if (run.heard.first_sound) {
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(card.period) / kRate));
    for (std::size_t k = 0; k < run.offsets.milliseconds.size(); ++k) {
      if (flips[run.offsets.unheard + k].at + period >= *run.heard.first_sound) break;
      ++run.flips_before_sound;
    }
    run.first_sound_ms = ms_between(tweem.started(), *run.heard.first_sound);
    run.sound_end_to_exit_ms = ms_between(*run.heard.last_sound, tweem.ended_at());
  }
  run.card_report = listener.report();
  return run;
}

// The alternation as a plain sound file: `tones` tones of 132 Fast ticks, 500 Hz first,
// sine waves (their zero crossings are as sharp as the band-limited square's).
void write_alternation_wav(const fs::path& path, std::size_t tones) {
  std::vector<std::int16_t> samples;
  const double frames_per_tone = kToneTicks * kFastTick * kRate;
  double phase = 0;
  for (std::size_t i = 0; i < tones; ++i) {
    const double hz = 1193180.0 / (i % 2 ? 1491 : 2386);
    const auto end = static_cast<std::size_t>(std::llround((i + 1) * frames_per_tone));
    while (samples.size() < end) {
      samples.push_back(static_cast<std::int16_t>(std::lround(8192 * std::sin(phase))));
      phase += 2 * M_PI * hz / kRate;
    }
  }
  tweem::test::write_wav(path, samples, kRate);
}

// What a plain player does with the same sound on the same card.
struct PlayerRun {
  double first_sound_ms = -1;       // from exec
  double sound_end_to_exit_ms = 0;  // positive: the sound had ended before the exit
  double cpu_ms_per_s = 0;
  double wakeups_per_s = 0;
  double seconds = 0;
  std::size_t tones = 0, silent = 0;
  std::string trouble;
};

PlayerRun sync_aplay(const SyncCard& card, const fs::path& wav, const fs::path& dir) {
  PlayerRun run;
  Listener listener(card, dir);
  if (!(run.trouble = listener.trouble()).empty()) return run;
  const unsigned period = card.pulse() ? 1024 : card.period;
  const unsigned buffer = card.pulse() ? 4096 : card.buffer;
  std::vector<std::string> args = {"/usr/bin/aplay", "-q",
                                   "--period-size=" + std::to_string(period),
                                   "--buffer-size=" + std::to_string(buffer), wav.string()};
  std::vector<std::string> env = {"HOME=" + listener.home().string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{pidfd, POLLIN, 0};
  poll(&ended, 1, -1);
  const auto exited = Clock::now();
  close(pidfd);
  rusage usage{};
  int status = 0;
  wait4(pid, &status, 0, &usage);
  const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.seconds = std::chrono::duration<double>(exited - started).count();
  run.cpu_ms_per_s = cpu / run.seconds * 1e3;
  run.wakeups_per_s = static_cast<double>(usage.ru_nvcsw) / run.seconds;
  const auto recording = listener.heard();
  if (!recording || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.trouble = "aplay failed or was not heard";
    return run;
  }
  const Heard heard = heard_of(*recording);
  run.tones = heard.alternation.size();
  run.silent = heard.silent_between;
  if (heard.first_sound) {
    run.first_sound_ms = ms_between(started, *heard.first_sound);
    run.sound_end_to_exit_ms = ms_between(*heard.last_sound, exited);
  }
  return run;
}

// The least and most length of the alternation's tones but the first (a late start may
// cut it) and the last (the end may), against the 4 Ticks they last.
std::string lengths_text(const Heard& heard) {
  const auto& tones = heard.alternation;
  if (tones.size() < 3) return "(too few tones)";
  double least = tones[1].milliseconds(), most = least;
  for (std::size_t i = 2; i + 1 < tones.size(); ++i) {
    least = std::min(least, tones[i].milliseconds());
    most = std::max(most, tones[i].milliseconds());
  }
  char text[96];
  std::snprintf(text, sizeof text, "%.2f..%.2f ms (4 Ticks: %.2f)", least, most,
                kToneTicks * kFastTick * 1e3);
  return text;
}

std::string farewell_text(const Heard& heard) {
  std::string text;
  for (const double hz : {1000.0, 925.0, 850.0, 775.0, 700.0}) {
    char part[48];
    if (const auto tone = tweem::test::heard_tone(heard.after, hz)) {
      std::snprintf(part, sizeof part, " %.0f (%.1f ms)", hz, tone->milliseconds());
    } else {
      std::snprintf(part, sizeof part, " %.0f LOST", hz);
    }
    text += part;
  }
  return text;
}

// `only`: the cards' numbers (0 to 3, in the order below) to run; empty for all.
int sync(double seconds, const fs::path& dir, const std::vector<int>& only) {
  print_machine();
  const SyncCard cards[] = {{"bench card, period 1024, buffer 4096", 1024, 4096},
                            {"bench card, period 256, buffer 1024", 256, 1024},
                            {"bench card, period 1024, buffer 4096, heard 300 ms after its "
                             "start, +200 ppm",
                             1024, 4096, 300, 200},
                            {"PulseAudio, null sink", 0, 0}};
  std::printf(
      "\nThe bar's flips against the tones as heard, %.0f s of alerting, then Enter\n"
      "(offsets: flip minus its tone's start, negative when the picture comes first)\n",
      seconds);
  int n = 0;
  for (const SyncCard& card : cards) {
    const int number = n++;
    if (!only.empty() && std::find(only.begin(), only.end(), number) == only.end()) continue;
    const fs::path here = dir / ("card" + std::to_string(number));
    fs::remove_all(here);  // the bench card appends to what it heard before
    const SyncRun t = sync_tweem(card, seconds, here / "tweem");
    std::printf("\n%s\n", card.label.c_str());
    if (t.trouble.empty()) {
      std::printf(
          "  tweem   %zu flips, %zu tones of the alternation heard, %zu flips before the "
          "first tone heard, %zu tones heard in pieces%s\n",
          t.flips, t.tones, t.offsets.unheard, t.heard.jumps,
          t.offsets.mismatched ? " (flips and tones out of step in kind)" : "");
      std::printf(
          "          flip against its tone: worst %+.1f ms, median %+.1f ms; the first "
          "%+.1f ms, the worst after it %+.1f ms\n",
          t.offsets.worst(), t.offsets.median(),
          t.offsets.milliseconds.empty() ? 0.0 : t.offsets.milliseconds.front(),
          t.offsets.worst(1));
      if (t.flips_before_sound > 0) {
        std::printf(
            "          %zu flips drawn more than a period before the card was first heard; "
            "the worst of the rest %+.1f ms, the first of them %+.1f ms\n",
            t.flips_before_sound, t.offsets.worst(t.flips_before_sound),
            t.flips_before_sound < t.offsets.milliseconds.size()
                ? t.offsets.milliseconds[t.flips_before_sound]
                : 0.0);
      }
      std::printf(
          "          silent between alternating tones: %zu samples in %zu gaps; tone "
          "lengths after the first %s\n",
          t.heard.silent_between, t.heard.gaps_between, lengths_text(t.heard).c_str());
      std::printf("          farewell heard:%s\n", farewell_text(t.heard).c_str());
      std::printf(
          "          exec to first sound %.1f ms; key to the thank-you line %.1f ms, to "
          "exit %.1f ms; end of sound to exit %+.1f ms\n",
          t.first_sound_ms, t.key_to_thanks_ms, t.key_to_exit_ms, t.sound_end_to_exit_ms);
      std::printf(
          "          CPU while alerting %.2f ms/s, %.1f wake-ups a second; a thread that "
          "only wakes as often: %.2f ms/s\n",
          t.cpu_ms_per_s, t.wakeups_per_s, bare_wakeups_cpu(t.wakeups_per_s, 5));
      std::printf("          %s\n", t.card_report.c_str());
    } else {
      std::printf("  tweem   %s\n", t.trouble.c_str());
    }

    // As many tones as tweem's alternation had, or would have had.
    const std::size_t tones =
        t.tones > 1 ? t.tones : static_cast<std::size_t>(2 * (seconds + 1) / kPassSeconds);
    const fs::path wav = here / "alternation.wav";
    write_alternation_wav(wav, tones);
    const PlayerRun a = sync_aplay(card, wav, here / "aplay");
    if (!a.trouble.empty()) {
      std::printf("  aplay   %s\n", a.trouble.c_str());
      continue;
    }
    std::printf(
        "  aplay   the same %zu tones (%.1f s; %zu heard, %zu samples silent between), "
        "period %u, buffer %u\n",
        tones, a.seconds, a.tones, a.silent, card.pulse() ? 1024 : card.period,
        card.pulse() ? 4096 : card.buffer);
    std::printf(
        "          exec to first sound %.1f ms; end of sound to exit %+.1f ms; CPU "
        "%.2f ms/s, %.1f wake-ups a second\n",
        a.first_sound_ms, a.sound_end_to_exit_ms, a.cpu_ms_per_s, a.wakeups_per_s);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  const fs::path dir = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "tweem-bench";
  if (mode == "machine") return print_machine(), 0;
  if (mode == "sound" && argc > 2) return sound(std::atof(argv[2]), dir);
  if (mode == "picture") return picture(argc > 2 ? fs::path(argv[2]) : dir);
  if (mode == "terminal" && argc > 2) return terminal(std::atof(argv[2]), dir);
  if (mode == "startup" && argc > 2) return startup(std::atoi(argv[2]), dir);
  if (mode == "sync" && argc > 2) {
    std::vector<int> only;
    for (int i = 4; i < argc; ++i) only.push_back(std::atoi(argv[i]));
    return sync(std::atof(argv[2]), dir, only);
  }
  std::fprintf(stderr,
               "usage: %s machine | sound SECONDS [DIR] | picture [DIR] | "
               "terminal SECONDS [DIR] | startup RUNS [DIR] | sync SECONDS [DIR [CARD...]]\n",
               argv[0]);
  return 2;
}
