/*
 * Plays a preset live on an audio device and, when asked, swaps in a new version each time the
 * file changes. play prepares the steps, loads the first program and opens the device, then
 * PlaySession::run polls for signals, the state of an offered program and file changes. A reload
 * goes through load and offer, and settle later learns whether the stream took it. playing_ and
 * offered_ hold the timing of the current and the pending program and must change in step with the
 * stream.
 */
#include "play.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include "audio_device.h"
#include "live_program.h"
#include "live_stream.h"
#include "names.h"
#include "render.h"
#include "render_extras.h"

namespace kv::tool {

namespace {

constexpr double kRate = 44100;
constexpr int32_t kPeriodFrames = 256;  // 5.8 ms
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// For 3,329,550 frames, or 75.5 seconds, this gives "1:15.5"; the seconds are padded to two digits
// before the point.
std::string clockText(int64_t frames) {
  const double seconds = static_cast<double>(frames) / kRate;
  const auto minutes = static_cast<long long>(seconds / 60);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%04.1f", minutes,
                seconds - 60.0 * static_cast<double>(minutes));
  return text;
}

// A file's identity and last change, compared poll by poll.
class FileWatch {
 public:
  explicit FileWatch(std::string path) : path_(std::move(path)), seen_(look()), loaded_(seen_) {}

  // True once the file differs from the one loaded and has stayed the same
  // over one poll, so that a file being written is read when it is whole.
  bool changed() {
    // An edit first seen at one poll differs from seen_ and gives false; if the next poll finds
    // the same state, it gives true. A missing file never counts as a change. loaded_ moves on
    // before the caller reads the file, so a broken version is reported once, not at each poll.
    const Look now = look();
    const bool settled = now == seen_;
    seen_ = now;
    if (settled && now != loaded_ && now.exists) {
      loaded_ = now;
      return true;
    }
    return false;
  }

 private:
  // Device and inode are compared too, so a file replaced by renaming another over it is noticed
  // even when size and time match.
  struct Look {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const Look& o) const {
      return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
             mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
  };
  Look look() const {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) {
      return {};
    }
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  }

  // Declared before seen_ because the constructor's look() already reads it.
  std::string path_;
  Look seen_;
  Look loaded_;
};

std::string barsText(const PlayTiming& t, bool loop) {
  std::string text =
      "key " + presetio::keyText(t.key) + ", tempo " + std::to_string(t.tempo) + ", ";
  if (t.pattern) {
    text += std::to_string(t.bars) + (t.bars == 1 ? " bar" : " bars");
    if (!loop && t.passes > 1) {
      text += " x " + std::to_string(t.passes) + " passes";
    }
  } else {
    text += "single note";
  }
  if (loop) {
    return text + ", looping";
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, ", %.3f s", static_cast<double>(t.totalFrames) / kRate);
  return text + seconds;
}

// What a live render leaves out of the preset's render, in words; empty when
// nothing.
std::string leftOut(const PlayTiming& t) {
  std::string parts;
  const auto add = [&](const char* what) {
    parts += (parts.empty() ? "" : ", ") + std::string(what);
  };
  if ((t.renderOptions & kRenderNormalise) != 0) {
    add("normalise");
  }
  if ((t.renderOptions & kRenderFades) != 0) {
    add("fade in and out");
  }
  // A single note has no release pass to leave out, so this applies to patterns alone.
  if (t.pattern && (t.renderOptions & kRenderReleasePass) != 0) {
    add("play the release pass");
  }
  return parts;
}

// The position in `next` that stands where `playing` is at `at`: the same bar
// of two patterns, the same pass of two single notes, else its start.
int64_t samePlace(const PlayTiming& playing, const PlayTiming& next, int64_t at) {
  if (playing.pattern && next.pattern && playing.barFrames > 0) {
    // Dividing before multiplying rounds down to a whole bar. With bars of 88,200 frames now and
    // 44,100 in the new program, position 176,400 is two bars in and maps to 88,200.
    return at / playing.barFrames * next.barFrames;
  }
  if (!playing.pattern && !next.pattern && playing.passFrames > 0) {
    return at / playing.passFrames * next.passFrames;
  }
  return 0;
}

class PlaySession {
 public:
  PlaySession(const PlaySettings& settings, RenderExtras extras)
      : settings_(settings), extras_(std::move(extras)) {
    // Kept for the whole session, so a reloaded preset gets the same key, tempo and looping as the
    // first.
    request_.key = settings.key;
    request_.tempo = settings.tempo;
    request_.loop = settings.loop;
  }

  // Reads the preset afresh at each call with the same extras. InputError passes to the caller:
  // play gives up on it, while reload and settle keep the current program. told_ limits the note
  // about omitted steps to once a session.
  std::unique_ptr<LiveProgram> load() {
    const PresetInput input = readPresetInput(settings_.preset, extras_);
    auto program = std::make_unique<LiveProgram>(input.loaded(), request_);
    const std::string missing = leftOut(program->timing());
    if (!missing.empty() && !told_) {
      told_ = true;
      say(settings_.preset + ": note: the preset asks to " + missing +
          "; a live render does not (kv2wav render does)");
    }
    return program;
  }

  int run(std::unique_ptr<LiveProgram> first, AudioDevice& device);

 private:
  void say(const std::string& line) {
    clearLine();
    std::fprintf(stderr, "kv2wav: %s\n", line.c_str());
  }
  void clearLine() {
    if (drawn_) {
      std::fputs("\r\033[K", stderr);
      drawn_ = false;
    }
  }
  void draw(const LiveStream& stream);
  void reload(LiveStream& stream);
  void offer(LiveStream& stream, std::unique_ptr<LiveProgram> next);
  void settle(LiveStream& stream);

  // A reference, so the caller's settings must outlive the session.
  const PlaySettings& settings_;
  RenderExtras extras_;
  PlayRequest request_;
  bool told_ = false;
  // The progress line relies on terminal control codes, so it is drawn only when standard error is
  // a terminal.
  bool shown_ = ::isatty(STDERR_FILENO) == 1;
  bool drawn_ = false;
  std::string lastLine_;
  Clock::time_point lastDraw_{};
  // How fast the stream renders (frames a second: the device's rate, or
  // more for a device that takes frames as fast as they come) and how fast
  // a program advances off the audio thread, for choosing a bar that a
  // reloaded program can still reach in time.
  double streamRate_ = kRate;
  // A starting guess of twenty times real time, replaced by a measurement in offer.
  double advanceRate_ = 20 * kRate;
  int64_t lastRendered_ = 0;
  Clock::time_point lastPoll_ = Clock::now();
  PlayTiming playing_;       // of the program the stream plays
  PlayTiming offered_;       // of the one offered to it
  int64_t offeredFrom_ = 0;  // where it starts
};

void PlaySession::draw(const LiveStream& stream) {
  // Limits redrawing to about ten times a second, although the loop in run ticks more often.
  if (!shown_ || secondsSince(lastDraw_) < 0.1) {
    return;
  }
  lastDraw_ = Clock::now();
  const PlayTiming& t = playing_;
  const int64_t at = stream.heard();
  std::string line = "  " + clockText(at);
  if (!settings_.loop) {
    line += " / " + clockText(t.totalFrames);
  }
  if (t.barFrames > 0) {
    line += "  bar " + std::to_string(at / t.barFrames + 1);
    if (t.pattern && !settings_.loop) {
      line += " of " + std::to_string(t.bars * t.passes);
    }
  }
  if (!settings_.loop && at >= t.totalFrames) {
    line = "  ended; waiting for " + settings_.preset + " to change (Ctrl-C stops)";
  }
  // Writes only when the text changed or say wiped the line, which it does by resetting drawn_.
  if (!drawn_ || line != lastLine_) {
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    lastLine_ = line;
  }
  drawn_ = true;
}

void PlaySession::offer(LiveStream& stream, std::unique_ptr<LiveProgram> next) {
  const PlayTiming& playing = playing_;
  const int64_t now = stream.rendered();
  // After the end there is no boundary left to wait for, so the new program starts from its
  // beginning at the current position.
  const bool ended = !settings_.loop && now >= playing.totalFrames;
  int64_t at = now;
  int64_t from = 0;
  if (!ended) {
    // Far enough ahead for advancing the new program, with room to spare.
    const double advance = 2.0 * static_cast<double>(next->timing().passFrames) / advanceRate_;
    // The margin is time turned into frames at the stream's speed. For a pass of 441,000 frames
    // and an advance rate of 882,000, `advance` is 1 second and the margin 1.6 seconds, about
    // 70,560 frames at 44,100 a second.
    const auto margin = static_cast<int64_t>(streamRate_ * (1.5 * advance + 0.1));
    at = nextBoundary(playing, now + margin);
    from = samePlace(playing, next->timing(), at);
  }
  const Clock::time_point start = Clock::now();
  // Advancing happens here, before the offer, so its cost does not fall on the stream. The time it
  // took corrects advanceRate_ for the next margin; the floor of kRate keeps one slow measurement
  // from stretching that margin without limit.
  const int64_t advanced = next->advanceTo(from);
  const double took = secondsSince(start);
  if (advanced > 0 && took > 0) {
    advanceRate_ = std::max(kRate, static_cast<double>(advanced) / took);
  }
  // Copied before the move below, which leaves `next` empty; settle needs both values once the
  // stream has taken the program.
  offered_ = next->timing();
  offeredFrom_ = from;
  stream.offer(std::move(next), at);
}

void PlaySession::reload(LiveStream& stream) {
  std::unique_ptr<LiveProgram> next;
  try {
    next = load();
  } catch (const presetio::InputError& e) {
    say(settings_.preset + ": " + e.what() + "; the preset loaded before plays on");
    return;
  }
  offer(stream, std::move(next));
}

// An offer the stream took or missed.
void PlaySession::settle(LiveStream& stream) {
  const LiveStream::Offer state = stream.offerState();
  // Only now does playing_ change: until the stream takes the offer, positions still refer to the
  // old program's bars.
  if (state == LiveStream::Offer::taken) {
    stream.collect();
    playing_ = offered_;
    const PlayTiming& t = playing_;
    std::string where = "from its start";
    if (t.barFrames > 0 && offeredFrom_ > 0) {
      where = "from bar " + std::to_string(offeredFrom_ / t.barFrames + 1);
    }
    say(settings_.preset + ": reloaded, playing " + where);
  } else if (state == LiveStream::Offer::missed) {
    // The boundary passed before the program was ready. The preset is read again, and offer picks
    // a later place using the updated advance rate.
    stream.collect();
    try {
      offer(stream, load());  // at a later bar
    } catch (const presetio::InputError& e) {
      say(settings_.preset + ": " + e.what() + "; the preset loaded before plays on");
    }
  }
}

int PlaySession::run(std::unique_ptr<LiveProgram> first, AudioDevice& device) {
  std::fprintf(stderr, "%s: playing on %s: %s; Ctrl-C stops\n", settings_.preset.c_str(),
               settings_.device.c_str(), barsText(first->timing(), settings_.loop).c_str());
  // Blocked before the stream is created, since threads started afterwards inherit the mask. The
  // signals then stay pending until sigtimedwait below collects them, and no handler is needed.
  sigset_t ending;
  sigemptyset(&ending);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&ending, s);
  }
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &ending, &before);
  // Must come before the move into the stream on the next line.
  playing_ = first->timing();
  LiveStream stream(device, std::move(first), settings_.watch);
  std::optional<FileWatch> watch;
  if (settings_.watch) {
    watch.emplace(settings_.preset);
  }
  stream.start();
  const timespec tick{0, 50'000'000};
  int polls = 0;
  while (!stream.finished()) {
    siginfo_t info;
    // Also serves as the loop's pause: without a signal it times out after 50 ms and returns -1.
    const int signal = ::sigtimedwait(&ending, &info, &tick);
    if (signal > 0) {
      stream.stop();
      clearLine();
      std::fflush(stderr);
      // The negative number tells play which signal to end by. The signals remain blocked on this
      // path, so play can close the device first.
      return -signal;
    }
    const int64_t rendered = stream.rendered();
    const double dt = secondsSince(lastPoll_);
    // Measured over at least 0.2 seconds, because a shorter span would make the rate jump with
    // each rendered block.
    if (dt > 0.2) {
      streamRate_ = std::max(kRate, static_cast<double>(rendered - lastRendered_) / dt);
      lastRendered_ = rendered;
      lastPoll_ = Clock::now();
    }
    // While an offer is pending, neither settling nor file polling takes place, so a second
    // program is not offered on top of it.
    if (watch && stream.offerState() != LiveStream::Offer::waiting) {
      settle(stream);
      // Every fourth pass looks at the file, about 0.2 seconds apart. The state is read again
      // because settle may have just made a new offer; in that case changed() is not called, and
      // the edit is left for a later poll.
      if (++polls % 4 == 0 && stream.offerState() == LiveStream::Offer::none && watch->changed()) {
        reload(stream);
      }
    }
    draw(stream);
  }
  // Joined before failed() and the underrun count are read, so both are final.
  stream.join();
  clearLine();
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (stream.failed()) {
    say("play: the device " + settings_.device + " failed: " + device.failure());
    return 1;
  }
  if (device.underruns() > 0) {
    say("play: the device ran dry " + std::to_string(device.underruns()) +
        " times (the render fell behind)");
  }
  return 0;
}

}  // namespace

int play(const PlaySettings& settings) {
  if (settings.watch && settings.preset == "-") {
    throw UsageError("--watch needs a preset file, not standard input");
  }
  RenderExtras extras;
  // Prepared once, ahead of the session; later reloads use the same steps.
  if (settings.notes.given()) {
    try {
      extras.steps = prepareSteps(settings.notes);
    } catch (const presetio::InputError& e) {
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
      return 1;
    }
  }
  PlaySession session(settings, std::move(extras));
  std::unique_ptr<LiveProgram> first;
  try {
    first = session.load();
  } catch (const presetio::InputError& e) {
    std::fprintf(stderr, "kv2wav: %s: %s\n", settings.preset.c_str(), e.what());
    return 1;
  }
  // Opened only after the preset has loaded, so a bad preset is reported without touching the
  // device.
  std::string why;
  std::unique_ptr<AudioDevice> device = openAudioDevice(settings.device, kPeriodFrames, why);
  if (!device) {
    std::fprintf(stderr,
                 "kv2wav: play: no audio device %s (%s); kv2wav render %s -o FILE.wav writes "
                 "the audio to a file instead\n",
                 settings.device.c_str(), why.c_str(), settings.preset.c_str());
    return 1;
  }
  const int status = session.run(std::move(first), *device);
  // Closed explicitly, because ending by a signal runs no destructors.
  device.reset();
  if (status < 0) {
    // Ends by the signal, as the tool's other commands do.
    std::signal(-status, SIG_DFL);
    // The signal is still blocked from run, and a raise would merely leave it pending.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, -status);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(-status);
    // Reached only if the raise returns. For SIGINT, status is -2 and the exit code 130, the
    // shell's convention for a death by signal.
    _exit(128 - status);
  }
  return status;
}

}  // namespace kv::tool
