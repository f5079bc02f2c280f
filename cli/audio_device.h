// The sound side of `kv2wav play`: a playback device taking interleaved
// 16-bit stereo frames at 44,100 Hz a period at a time. Opened on one thread,
// then written, drained or dropped by the one thread that streams to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kv::tool {

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;

  // The frames of one write, as the device runs best with them.
  virtual int32_t periodFrames() const = 0;
  // Blocks until the frames are queued. A device that ran dry is started
  // again and counted; false when it fails for good.
  virtual bool write(const int16_t* frames, int32_t count) = 0;
  // Frames queued and not yet heard.
  virtual int64_t delayFrames() = 0;
  // Plays out what is queued (a write may follow), or throws it away at once.
  virtual void drain() = 0;
  virtual void drop() = 0;
  virtual int64_t underruns() const = 0;
  // The reason of the write that failed.
  virtual std::string failure() const = 0;
};

// The named device (ALSA's: "default", "hw:1", a name of an asoundrc), asked
// for periods near periodFrames; nothing, with the reason in `why`, when it
// cannot be opened or does not take the format.
std::unique_ptr<AudioDevice> openAudioDevice(const std::string& name, int32_t periodFrames,
                                             std::string& why);

}  // namespace kv::tool
