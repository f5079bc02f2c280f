// The playback device through ALSA: blocking writes of interleaved S16_LE
// frames; alsa-lib's plug layer converts and resamples where the card needs it.
#include <alsa/asoundlib.h>

#include <cerrno>

#include "audio_device.h"

namespace kv::tool {

namespace {

constexpr unsigned kRate = 44100;

// alsa-lib prints its own errors to standard error; the tool says what failed.
void quiet(const char*, int, const char*, int, const char*, ...) {}

class AlsaDevice : public AudioDevice {
 public:
  AlsaDevice(snd_pcm_t* pcm, int32_t period) : pcm_(pcm), period_(period) {}
  ~AlsaDevice() override { snd_pcm_close(pcm_); }
  AlsaDevice(const AlsaDevice&) = delete;
  AlsaDevice& operator=(const AlsaDevice&) = delete;

  int32_t periodFrames() const override { return period_; }

  // A write may take fewer frames than asked, so the loop moves on by what was taken and asks
  // again for the rest; a count of 0 or less returns true at once.
  bool write(const int16_t* frames, int32_t count) override {
    while (count > 0) {
      const snd_pcm_sframes_t n =
          snd_pcm_writei(pcm_, frames, static_cast<snd_pcm_uframes_t>(count));
      if (n >= 0) {
        // n counts frames of two samples each, so 100 frames move the pointer by 200.
        frames += 2 * n;
        count -= static_cast<int32_t>(n);
        continue;
      }
      if (n == -EPIPE) {
        ++underruns_;
      }
      // Recovery prepares the stream again after an underrun or a suspend, and the loop then
      // repeats the same frames, since the failed call took none of them. The last argument keeps
      // alsa-lib from printing.
      const int err = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
      if (err < 0) {
        // Keeps the error of the write, not that of the failed recovery, for failure() to put into
        // words.
        error_ = static_cast<int>(n);
        return false;
      }
    }
    return true;
  }

  int64_t delayFrames() override {
    snd_pcm_sframes_t delay = 0;
    // An error or a negative delay counts as nothing queued.
    return snd_pcm_delay(pcm_, &delay) == 0 && delay > 0 ? delay : 0;
  }

  // Ready for the next write afterwards.
  void drain() override {
    snd_pcm_drain(pcm_);
    // Draining leaves the stream stopped in its setup state; without this step the next write
    // would fail.
    snd_pcm_prepare(pcm_);
  }
  void drop() override { snd_pcm_drop(pcm_); }
  int64_t underruns() const override { return underruns_; }
  std::string failure() const override { return snd_strerror(error_); }

 private:
  snd_pcm_t* pcm_;
  int32_t period_;
  int64_t underruns_ = 0;
  int error_ = 0;
};

// The hardware and software settings; the reason when the device refuses them.
std::string configure(snd_pcm_t* pcm, int32_t wanted, snd_pcm_uframes_t& period) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = kRate;
  // Room for four periods: a wanted period of 1024 asks for a buffer of 4096 frames.
  snd_pcm_uframes_t buffer = 4 * static_cast<snd_pcm_uframes_t>(wanted);
  period = static_cast<snd_pcm_uframes_t>(wanted);
  if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
      snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, 2) < 0 ||
      snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) < 0) {
    return "does not play 16-bit stereo at 44,100 Hz";
  }
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  int err = snd_pcm_hw_params(pcm, hw);
  if (err < 0) {
    return snd_strerror(err);
  }
  // The device may have settled on other sizes than those asked for, so the real ones are read
  // back; the start threshold and the caller's period rest on them.
  snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  // The start threshold is rounded down to whole periods: a buffer of 4096 with periods of 1000
  // starts at 4000, which writes of whole periods reach exactly.
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  // Starts once the buffer is full, so that the first periods do not run dry.
  if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0 ||
      (err = snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer - buffer % period)) < 0 ||
      (err = snd_pcm_sw_params_set_avail_min(pcm, sw, period)) < 0 ||
      (err = snd_pcm_sw_params(pcm, sw)) < 0) {
    return snd_strerror(err);
  }
  return "";
}

}  // namespace

std::unique_ptr<AudioDevice> openAudioDevice(const std::string& name, int32_t periodFrames,
                                             std::string& why) {
  snd_lib_error_set_handler(quiet);
  snd_pcm_t* pcm = nullptr;
  const int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) {
    why = snd_strerror(err);
    return nullptr;
  }
  snd_pcm_uframes_t period = 0;
  why = configure(pcm, periodFrames, period);
  // The period comes from the device, so it is checked before it is narrowed to int32_t; 65,536
  // frames is the largest taken.
  if (!why.empty() || period == 0 || period > 1 << 16) {
    why = why.empty() ? "gives no usable period size" : why;
    snd_pcm_close(pcm);
    return nullptr;
  }
  // From here the AlsaDevice owns the handle and closes it in its destructor; the failing paths
  // above close it themselves.
  return std::make_unique<AlsaDevice>(pcm, static_cast<int32_t>(period));
}

}  // namespace kv::tool
