/*
 * Turns a block's MIDI, parameter and transport events into stereo samples from one live render,
 * and swaps in loaded presets at the start of a block. Each event first has renderTo render up to
 * its own frame and then queues its effect, so the queue belongs to the frame at done_. Parameter
 * values sit in atomics that both sides use; queueChanges sends the render what differs from its
 * last known values. enter picks between notes played at once and a pattern that schedulePattern
 * times and renderTo starts. begin opens a block and end closes it, moving the kept positions to
 * the next block's origin.
 */
#include "instrument.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "presetio/presetio.h"
#include "program.h"

namespace kv2wav::plugin {

namespace {

constexpr int32_t kHighestNote = 72;  // of the preset's numbering; MIDI note 84
constexpr int32_t kPatternVelocity = 64;

int32_t liveCount() {
  return kvParameterCount();
}

// MIDI note to the preset's numbering, folded by octaves into range as the
// tool's MIDI reader does.
int32_t presetNote(int32_t midiNote) {
  int32_t note = midiNote - 12;
  while (note < 0) {
    note += 12;
  }
  while (note > kHighestNote) {
    note -= 12;
  }
  return note;
}

// Frames from a transport position to the next bar line; 0 on a bar line or
// when the position is not known.
int64_t framesToBar(const Transport& t) {
  if (t.tempo <= 0 || t.beatInBar < 0 || t.beatsPerBar <= 0) {
    return 0;
  }
  // At tempo 120 a beat is 22050 frames, so beat 3 of 4 leaves 22050. On the bar line the
  // remainder is a whole bar, 88200, which the return turns into 0 so that a pattern starts at
  // once and not a bar late.
  const double perBeat = 60.0 / t.tempo * kRate;
  const double left = (t.beatsPerBar - std::fmod(t.beatInBar, t.beatsPerBar)) * perBeat;
  const double frames = std::floor(left + 0.5);
  return frames >= std::floor(t.beatsPerBar * perBeat + 0.5) ? 0 : static_cast<int64_t>(frames);
}

std::vector<uint8_t> initialPreset() {
  kv::presetio::PresetImage image;
  image.record.tempo = 120;
  return kv::presetio::encodeImage(image);
}

}  // namespace

Instrument::Instrument()
    : values_(new std::atomic<int32_t>[static_cast<size_t>(parameterCount())]),
      applied_(static_cast<size_t>(liveCount()), 0),
      held_(kHighestNote + 1, 0),
      scratch_(2 * kScratchFrames) {
  // Reserved up to the limit that queue enforces, so its push_back does not allocate on the audio
  // thread.
  events_.reserve(kMaxEvents);
  const std::vector<uint8_t> bytes = initialPreset();
  std::unique_ptr<Program> program = Program::fromState(bytes.data(), bytes.size());
  publish(*program);
  latest_ = program.get();
  current_ = program.release();
  // current_ must be set by now: modeOf asks it about the sequence when the stored mode is
  // "preset".
  mode_ = modeOf(values_[static_cast<size_t>(modeParameter())].load());
  reset();
}

// latest_ is not deleted: it points at the program in pending_ or current_, which own it.
Instrument::~Instrument() {
  delete retired_.exchange(nullptr);
  delete pending_.exchange(nullptr);
  delete current_;
}

int32_t Instrument::parameterCount() {
  return liveCount() + 1;
}

int32_t Instrument::modeParameter() {
  return liveCount();
}

ParameterInfo Instrument::parameterInfo(int32_t index) {
  if (index == modeParameter()) {
    return {"mode", "", 0, 2, 0};
  }
  KvParameterInfo info{};
  if (kvParameterInfo(index, &info) != 1) {
    return {"", "", 0, 0, 0};
  }
  return {info.name, info.unit, info.minimum, info.maximum, info.defaultValue};
}

const char* Instrument::modeName(int32_t value) {
  switch (value) {
    case 1:
      return "note";
    case 2:
      return "pattern";
    default:
      return "preset";
  }
}

// Stores the mode as the settings have it, "preset" included; modeOf resolves it later against the
// program then playing.
void Instrument::publish(const Program& program) {
  for (int32_t i = 0; i < liveCount(); ++i) {
    values_[static_cast<size_t>(i)].store(program.storedValue(i), std::memory_order_relaxed);
  }
  values_[static_cast<size_t>(modeParameter())].store(
      static_cast<int32_t>(program.state().settings.mode), std::memory_order_relaxed);
}

// The program is built before the lock is taken, so a slow or refused load holds up no one and
// leaves values, latest_ and the slots untouched.
bool Instrument::loadState(const uint8_t* bytes, size_t size, std::string* reason) {
  std::unique_ptr<Program> program;
  try {
    program = Program::fromState(bytes, size);
  } catch (const std::exception& e) {
    if (reason != nullptr) {
      *reason = e.what();
    }
    return false;
  }
  const MainLock::Hold hold(mainLock_);
  collectLocked();
  publish(*program);
  latest_ = program.get();
  // What comes out of the slot is an earlier load that the audio thread had not taken. latest_ has
  // already moved off it, so nothing refers to it when it is deleted.
  delete pending_.exchange(program.release(), std::memory_order_acq_rel);
  loads_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

bool Instrument::loadFile(const std::string& path, std::string* reason) {
  State state;
  try {
    const std::vector<uint8_t> bytes = kv::presetio::readFileBytes(path);
    state = decodeState(bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    if (reason != nullptr) {
      *reason = e.what();
    }
    return false;
  }
  // A preset file keeps the plugin's own settings.
  state.settings.mode = static_cast<Mode>(value(modeParameter()));
  // The last live parameter is the accent velocity. It goes into the blob with the mode because
  // loadState publishes both from there and would otherwise set them to defaults.
  state.settings.accentVelocity = value(liveCount() - 1);
  const std::vector<uint8_t> blob = encodeState(state);
  return loadState(blob.data(), blob.size(), reason);
}

std::vector<uint8_t> Instrument::saveState() const {
  std::vector<int32_t> values(static_cast<size_t>(liveCount()));
  for (int32_t i = 0; i < liveCount(); ++i) {
    values[static_cast<size_t>(i)] = value(i);
  }
  const Settings settings{static_cast<Mode>(value(modeParameter())), values.back()};
  // Held while latest_ is read, since a load on another thread could replace and delete that
  // program.
  const MainLock::Hold hold(mainLock_);
  try {
    return latest_->stateWith(values, settings);
  } catch (const std::exception&) {
    // When the values cannot be written into the preset, the state still carries the preset as
    // loaded, with the current settings.
    return encodeState({latest_->state().preset, settings});
  }
}

int32_t Instrument::value(int32_t index) const {
  if (index < 0 || index >= parameterCount()) {
    return 0;
  }
  return values_[static_cast<size_t>(index)].load(std::memory_order_relaxed);
}

void Instrument::setValue(int32_t index, int32_t value) {
  if (index < 0 || index >= parameterCount()) {
    return;
  }
  const ParameterInfo info = parameterInfo(index);
  values_[static_cast<size_t>(index)].store(std::clamp(value, info.minimum, info.maximum),
                                            std::memory_order_relaxed);
}

void Instrument::collect() {
  const MainLock::Hold hold(mainLock_);
  collectLocked();
}

void Instrument::collectLocked() {
  delete retired_.exchange(nullptr, std::memory_order_acq_rel);
}

// Never returns Mode::preset: any value but note or pattern is decided by the current program's
// sequence. It reads current_, so it belongs to the audio thread once the instrument runs.
Mode Instrument::modeOf(int32_t value) const {
  const auto mode = static_cast<Mode>(value);
  if (mode == Mode::note || mode == Mode::pattern) {
    return mode;
  }
  return current_->sequence() ? Mode::pattern : Mode::note;
}

// retired_ must be empty, as begin checks, or the store would lose the program in it. The mode is
// entered afresh even when unchanged, because the new program has not been started.
void Instrument::take(Program* program) {
  current_->stop();
  retired_.store(current_, std::memory_order_release);
  current_ = program;
  enter(modeOf(values_[static_cast<size_t>(modeParameter())].load(std::memory_order_relaxed)));
}

void Instrument::enter(Mode mode) {
  mode_ = mode;
  startIn_ = -1;
  patternDone_ = -1;
  if (mode == Mode::note) {
    if (current_->start(false, -1, -1)) {
      for (int32_t i = 0; i < liveCount(); ++i) {
        // A start sets the live parameters to the preset's values, so applied_ is brought back to
        // them; queueChanges then sends those the user has changed.
        applied_[static_cast<size_t>(i)] = current_->startValue(i);
      }
      queueChanges();
    }
    return;
  }
  current_->stop();
  if (playing_) {
    schedulePattern();
  }
}

// Carries the last reported position forward to done_: 22050 frames after beat 1 at tempo 120 it
// is beat 2. lastAt_ can lie in an earlier block and is then negative. A tempo that is not known
// becomes -1, which leaves the choice to the preset.
void Instrument::schedulePattern() {
  Transport t = last_;
  if (t.beatInBar >= 0 && t.tempo > 0) {
    t.beatInBar += static_cast<double>(done_ - lastAt_) * t.tempo / 60.0 / kRate;
  }
  patternTempo_ = t.tempo > 0 ? static_cast<int32_t>(std::lround(t.tempo)) : -1;
  startIn_ = done_ + framesToBar(t);
}

void Instrument::queue(int32_t type, int32_t data1, int32_t data2) {
  if (current_->running() && events_.size() < kMaxEvents) {
    // Queued events lie at the next frame to render: the start of the next span.
    events_.push_back({0, type, data1, data2});
  }
}

void Instrument::queueChanges() {
  if (!current_->running()) {
    return;
  }
  for (int32_t i = 0; i < liveCount(); ++i) {
    const int32_t target = values_[static_cast<size_t>(i)].load(std::memory_order_relaxed);
    // The room is checked here as well as in queue, so that applied_ changes only for an event
    // that went in; one left out is still different at the next call and is sent then.
    if (target != applied_[static_cast<size_t>(i)] && events_.size() < kMaxEvents) {
      queue(KV_LIVE_PARAMETER, i, target);
      applied_[static_cast<size_t>(i)] = target;
    }
  }
}

void Instrument::startPattern() {
  startIn_ = -1;
  int32_t key = -1;
  uint32_t newest = 0;
  // Picks the held note with the highest press count: with 40 pressed fifth and 43 seventh, key is
  // 43. With none held it stays -1, the preset's own key.
  for (int32_t n = 0; n <= kHighestNote; ++n) {
    if (held_[static_cast<size_t>(n)] > newest) {
      newest = held_[static_cast<size_t>(n)];
      key = n;
    }
  }
  if (!current_->start(true, key, patternTempo_)) {
    return;
  }
  patternDone_ = 0;
  tempoShown_.store(patternTempo_ > 0 ? patternTempo_ : current_->tempo(),
                    std::memory_order_relaxed);
  for (int32_t i = 0; i < liveCount(); ++i) {
    applied_[static_cast<size_t>(i)] = current_->startValue(i);
  }
  queueChanges();
  if (!current_->sequence()) {
    // A preset without a sequence plays its single note, as the offline render does.
    queue(KV_LIVE_NOTE_ON, key >= 0 ? key : std::clamp(current_->key(), 0, kHighestNote),
          kPatternVelocity);
  }
}

// Renders in spans that end at the pattern's start, at the scratch buffer's size or at frame. From
// 0 to 3000 with startIn_ at 500 the spans are 500, 1024, 1024 and 452. A frame already passed
// renders nothing, so a late event takes effect at done_.
void Instrument::renderTo(uint32_t frame) {
  while (done_ < frame) {
    if (startIn_ == static_cast<int64_t>(done_)) {
      startPattern();
    }
    uint32_t to = frame;
    if (startIn_ > static_cast<int64_t>(done_) && startIn_ < static_cast<int64_t>(to)) {
      to = static_cast<uint32_t>(startIn_);
    }
    const uint32_t n = std::min(to - done_, kScratchFrames);
    const bool rendered = current_->running() &&
                          current_->render(events_.data(), static_cast<int32_t>(events_.size()),
                                           scratch_.data(), static_cast<int32_t>(n));
    // The events were meant for the first frame of this span; kept, they would be played again at
    // the start of the next.
    events_.clear();
    if (patternDone_ >= 0) {
      patternDone_ = rendered && mode_ == Mode::pattern ? patternDone_ + n : -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
      left_[done_ + i] = rendered ? scratch_[2 * i] / 32768.0f : 0.0f;
      right_[done_ + i] = rendered ? scratch_[2 * i + 1] / 32768.0f : 0.0f;
    }
    done_ += n;
  }
}

void Instrument::begin(float* left, float* right, uint32_t frames) {
  left_ = left;
  right_ = right;
  frames_ = frames;
  done_ = 0;
  events_.clear();
  // A new program waits in pending_ for a later block until the main side has collected the last
  // one, since there is one slot to give programs back through.
  if (retired_.load(std::memory_order_acquire) == nullptr) {
    if (Program* program = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
      take(program);
    }
  }
  const Mode mode =
      modeOf(values_[static_cast<size_t>(modeParameter())].load(std::memory_order_relaxed));
  if (mode != mode_) {
    enter(mode);
  }
  queueChanges();
}

void Instrument::midi(uint32_t frame, const uint8_t* bytes, uint32_t size) {
  if (size < 3 || frames_ == 0) {
    return;
  }
  // Rendering first puts done_ at the event's frame, where queue places it. The limit of frames_ -
  // 1 leaves at least one frame for the event to sound in.
  renderTo(std::min(frame, frames_ - 1));
  const uint8_t status = bytes[0] & 0xF0;
  const int32_t data1 = bytes[1] & 0x7F;
  const int32_t data2 = bytes[2] & 0x7F;
  const bool notes = mode_ == Mode::note;
  if (status == 0x90 && data2 > 0) {
    const int32_t note = presetNote(data1);
    // Presses are recorded in pattern mode too, where no note is queued, because startPattern
    // takes its key from them. A note-on with velocity 0 goes to the release branch, as MIDI
    // defines it.
    held_[static_cast<size_t>(note)] = ++pressCount_;
    if (notes) {
      queue(KV_LIVE_NOTE_ON, note, data2);
    }
  } else if (status == 0x80 || status == 0x90) {
    const int32_t note = presetNote(data1);
    held_[static_cast<size_t>(note)] = 0;
    if (notes) {
      queue(KV_LIVE_NOTE_OFF, note, data2);
    }
  } else if (status == 0xB0 && (data1 == 120 || data1 == 123)) {
    std::fill(held_.begin(), held_.end(), 0u);
    queue(KV_LIVE_ALL_NOTES_OFF, 0, 0);
  }
}

void Instrument::parameter(uint32_t frame, int32_t index, int32_t value) {
  if (index < 0 || index >= parameterCount() || frames_ == 0) {
    return;
  }
  renderTo(std::min(frame, frames_ - 1));
  setValue(index, value);
  if (index == modeParameter()) {
    // Read back after setValue has clamped it, so an out-of-range mode from the host is judged by
    // the value actually stored.
    const Mode mode = modeOf(this->value(index));
    if (mode != mode_) {
      enter(mode);
    }
    return;
  }
  queueChanges();
}

void Instrument::transport(uint32_t frame, const Transport& t) {
  if (frames_ == 0) {
    return;
  }
  renderTo(std::min(frame, frames_ - 1));
  // Only the change from stopped to playing schedules a pattern; later reports while playing just
  // update the position. last_ and lastAt_ must be stored before schedulePattern, which reads
  // them.
  const bool started = t.playing && !playing_;
  if (!t.playing && playing_) {
    startIn_ = -1;
    patternDone_ = -1;
    if (mode_ == Mode::pattern) {
      queue(KV_LIVE_ALL_NOTES_OFF, 0, 0);
    }
  }
  playing_ = t.playing;
  last_ = t;
  lastAt_ = done_;
  if (started && mode_ == Mode::pattern) {
    schedulePattern();
  }
}

void Instrument::end() {
  renderTo(frames_);
  patternShown_.store(patternDone_, std::memory_order_relaxed);
  if (startIn_ >= 0) {
    // A start still ahead is counted from the next block: 700 in a block of 512 becomes 188.
    // Exactly 512 becomes 0, the next block's first frame.
    startIn_ -= frames_;
  }
  lastAt_ -= frames_;
  frames_ = 0;
}

void Instrument::reset() {
  events_.clear();
  // Cleared before enter, which would otherwise schedule the pattern at once.
  playing_ = false;
  std::fill(held_.begin(), held_.end(), 0u);
  current_->stop();
  enter(mode_);
}

}  // namespace kv2wav::plugin
