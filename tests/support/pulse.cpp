/*
 * Runs a private pulseaudio process with one null sink and records what that sink plays. The
 * server counts as ready once its socket takes a connection; the recorder then connects to the
 * same address and reads the sink's monitor in a callback on libpulse's thread. Each callback adds
 * samples and, when the latency is known, one estimate of when sample 0 was heard. stop() ends
 * that thread before it turns the estimates into a median and a spread, so call it before reading
 * the results.
 */
#include "support/pulse.h"

#include <fcntl.h>
#include <poll.h>
#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/wav.h"

namespace tweem::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- the server ----------------------------------------------------------------------

namespace {

constexpr auto kStartTime = std::chrono::seconds(10);
constexpr auto kStopTime = std::chrono::seconds(3);

// A connection is the test because the socket's file may exist with nobody listening on it.
bool accepts(const fs::path& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Waits for `pid` to end, at most `limit`; true when it was reaped.
bool reap_within(pid_t pid, std::chrono::milliseconds limit) {
  // A pidfd turns readable when the process ends, so poll can wait with a limit, which waitpid
  // lacks. Without a pidfd there is no wait and waitpid looks just once.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    poll(&ended, 1, static_cast<int>(limit.count()));
    close(pidfd);
  }
  return waitpid(pid, nullptr, WNOHANG) == pid;
}

}  // namespace

PulseServer::PulseServer(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "runtime");
  fs::permissions(dir_ / "runtime", fs::perms::owner_all);
  const std::string log = (dir_ / "server.log").string();
  // No rewinds: the monitor then gets exactly what was played, once, in order (a rewind
  // would replace sound the monitor already passed on). The sink renders as far ahead as
  // the smallest latency asked of it, the recorder's 10 ms.
  const std::string sink = std::string("module-null-sink sink_name=") + kSink +
                           " rate=48000 channels=1 format=s16le norewinds=1";
  const std::string protocol =
      "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string();
  std::vector<std::string> args = {
      "/usr/bin/pulseaudio",
      "-n",  // none of the machine's startup script: only what follows
      "--daemonize=no",
      "--use-pid-file=no",
      "--exit-idle-time=-1",
      "--disallow-exit",
      "--realtime=no",
      "--high-priority=no",
      "--disable-shm=yes",  // a minimal root may have no /dev/shm: samples go by the socket
      "--log-target=stderr",
      "-L",
      sink,
      "-L",
      protocol};
  std::vector<std::string> env = {"HOME=" + (dir_ / "home").string(),
                                  "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Killed with the process that started it, whatever way that one ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come; a changed parent pid
    // shows that.
    if (getppid() != parent) _exit(1);
    const int null = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid_ < 0) return;
  const auto until = Clock::now() + kStartTime;
  while (Clock::now() < until) {
    if (accepts(dir_ / "native")) {
      ready_ = true;
      return;
    }
    // Reaping here must also clear pid_, or the destructor would signal a pid that may have been
    // given to another process.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;  // it gave up: the log says why
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PulseServer::~PulseServer() {
  // A server that failed to start leaves -1 here, and kill with -1 would signal every process the
  // user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!reap_within(pid_, kStopTime)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string PulseServer::log() const {
  std::ifstream in(dir_ / "server.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void PulseServer::make_client_home(const fs::path& home) const {
  fs::create_directories(home / ".config" / "pulse");
  std::ofstream(home / ".config" / "pulse" / "client.conf")
      << "default-server = " << address() << "\nautospawn = no\n";
  std::ofstream(home / ".asoundrc") << "pcm.!default { type pulse }\n";
}

// ---- the recorder --------------------------------------------------------------------

struct PulseRecorder::Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;

  // The order matters: stopping the loop ends its thread, so no callback can run while the stream
  // and context go, and the loop is freed last because the context uses its API. The lock must not
  // be held here, as the stop waits for the thread.
  ~Connection() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (stream) pa_stream_unref(stream);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }
};

namespace {

// One hundredth of a second: 48000 / 100 = 480 samples of 2 bytes, 960 bytes.
constexpr std::uint32_t kFragmentBytes = PulseRecorder::kRate / 100 * sizeof(std::int16_t);

// Wakes the constructor, which sleeps in pa_threaded_mainloop_wait until the context's or the
// stream's state changes.
void wake(pa_threaded_mainloop* loop) {
  pa_threaded_mainloop_signal(loop, 0);
}

}  // namespace

PulseRecorder::PulseRecorder(const PulseServer& server) : connection_(new Connection) {
  Connection& c = *connection_;
  c.loop = pa_threaded_mainloop_new();
  c.context = pa_context_new(pa_threaded_mainloop_get_api(c.loop), "tweem tests");
  pa_context_set_state_callback(
      c.context, [](pa_context*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); },
      c.loop);
  const std::string address = server.address();
  // The loop's thread starts only after the connect call, so nothing up to here needs the lock.
  if (pa_context_connect(c.context, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(c.loop) < 0) {
    error_ = pa_strerror(pa_context_errno(c.context));
    return;
  }
  pa_threaded_mainloop_lock(c.loop);
  pa_context_state_t context_state;
  // The wait gives up the lock while it sleeps, so callbacks can run. A failed or ended context is
  // no longer good, which ends the loop instead of waiting for ever.
  while ((context_state = pa_context_get_state(c.context)) != PA_CONTEXT_READY &&
         PA_CONTEXT_IS_GOOD(context_state)) {
    pa_threaded_mainloop_wait(c.loop);
  }
  if (context_state == PA_CONTEXT_READY) {
    const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 1};
    c.stream = pa_stream_new(c.context, "what the sink plays", &format, nullptr);
    pa_stream_set_state_callback(
        c.stream, [](pa_stream*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); },
        c.loop);
    pa_stream_set_read_callback(
        c.stream,
        [](pa_stream*, std::size_t, void* self) {
          static_cast<PulseRecorder*>(self)->take_readable();
        },
        this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    const std::string monitor = std::string(PulseServer::kSink) + ".monitor";
    // The two timing flags keep the latency data fresh that take_readable asks for after each
    // round of reads.
    pa_stream_connect_record(
        c.stream, monitor.c_str(), &attr,
        static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_AUTO_TIMING_UPDATE));
    pa_stream_state_t stream_state;
    while ((stream_state = pa_stream_get_state(c.stream)) != PA_STREAM_READY &&
           PA_STREAM_IS_GOOD(stream_state)) {
      pa_threaded_mainloop_wait(c.loop);
    }
    recording_ = stream_state == PA_STREAM_READY;
  }
  if (!recording_) error_ = pa_strerror(pa_context_errno(c.context));
  pa_threaded_mainloop_unlock(c.loop);
}

PulseRecorder::~PulseRecorder() {
  stop();
}

// On libpulse's thread, with its lock held.
void PulseRecorder::take_readable() {
  pa_stream* stream = connection_->stream;
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) return;
    const std::size_t frames = bytes / sizeof(std::int16_t);
    // Zeros in place of a hole keep each later sample at its index, on which all times rest.
    if (data == nullptr) {
      samples_.insert(samples_.end(), frames, 0);  // a hole: the server dropped these
      lost_ += frames;
    } else {
      const auto* first = static_cast<const std::int16_t*>(data);
      samples_.insert(samples_.end(), first, first + frames);
    }
    // Without the drop the next peek would return the same piece again.
    pa_stream_drop(stream);
  }
  const auto now = Clock::now();
  pa_usec_t latency = 0;
  int negative = 0;
  // Before the first timing data arrives there is no latency: the samples stay but give no
  // placement.
  if (pa_stream_get_latency(stream, &latency, &negative) < 0) return;
  // The latency is how long ago the next sample to be read was heard.
  const auto ago = std::chrono::microseconds(static_cast<long long>(latency)) * (negative ? -1 : 1);
  const auto recorded =
      std::chrono::microseconds(static_cast<long long>(samples_.size() * 1'000'000ull / kRate));
  // For example, 48000 samples held (1 s) at clock 5.000 s with a latency of -20 ms place sample 0
  // at 5.000 + 0.020 - 1.000 = 4.020 s.
  placements_.push_back(now - ago - recorded);
}

void PulseRecorder::stop() {
  // The destructor calls this again after an explicit stop; the results then stay as they are.
  if (!connection_) return;
  connection_.reset();  // stops libpulse's thread first
  if (placements_.empty()) return;
  std::vector<Clock::time_point> sorted = placements_;
  std::sort(sorted.begin(), sorted.end());
  first_ = sorted[sorted.size() / 2];
  // Of 100 placements the median is number 50 and the bounds are numbers 5 and 94, counted from 0,
  // so a few late reads do not widen the spread.
  const Clock::time_point low = sorted[sorted.size() / 20];
  const Clock::time_point high = sorted[sorted.size() - 1 - sorted.size() / 20];
  spread_ =
      std::chrono::duration_cast<std::chrono::microseconds>(std::max(first_ - low, high - first_));
}

void PulseRecorder::save_wav(const fs::path& path) const {
  write_wav(path, samples_, kRate);
}

}  // namespace tweem::test
