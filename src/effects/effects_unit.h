// The output effects unit: echo, chorus, inversion, effects filter, stereo mix
// with auto-pan, and the soft-clipping output stage. One per renderer.
#pragma once

#include <cstdint>

#include "effects/effect_settings.h"
#include "effects/effect_stages.h"

namespace kv {

class EffectsUnit {
 public:
  // Allocates the two lines, zeroed (about 3 MB, touched only as the effects use them).
  EffectsUnit() = default;
  EffectsUnit(const EffectsUnit&) = delete;
  EffectsUnit& operator=(const EffectsUnit&) = delete;

  // Whether the lines could be allocated; a unit without them must not render.
  bool allocated() const { return echo_.allocated() && chorus_.allocated(); }
  // As a new unit, keeping the lines' storage: the slots written are cleared,
  // which costs what the renders wrote, not the lines' 3 MB.
  void renew();

  // Times in ticks of samplesPerTick samples.
  void configure(const EffectSettings& block, double samplesPerTick);
  void setOutputStage(int16_t gainPercent, int16_t smoothing);
  // configure while running, for a live change of the settings: the lines,
  // the read and write positions, the sweeps' places and directions and the
  // filters' state run on; an effect switched on starts as configure starts it.
  void retune(const EffectSettings& block, double samplesPerTick);
  bool bypassed() const { return bypassed_; }

  // x is the engine's 16-bit sample; stepLevel the engine's level of the
  // current note. Returns channel 0 in bits 0..15, channel 1 in bits 16..31.
  uint32_t processSample(double x, double stepLevel);
  // processSample for each of n engine samples in order, with one stepLevel.
  void processBlock(const int16_t* in, int32_t n, double stepLevel, uint32_t* out);
  // What units must share to run side by side (processBlocks): their switches, which
  // choose the loops a block runs.
  uint32_t laneShape() const;
  // processBlock for each of count distinct units, n samples each: units[k] takes in[k],
  // stepLevels[k] and out[k]. Neighbours of one laneShape run side by side; others, of any
  // shape, as alone.
  static void processBlocks(EffectsUnit* const* units, const int16_t* const* in,
                            const double* stepLevels, uint32_t* const* out, int32_t count,
                            int32_t n);

 private:
  friend struct EffectsUnitInspector;
  // The stages over a block, a span at a time; in effects_kernels.cpp, whose
  // kernels reach it through EffectsKernel.
  friend struct EffectsKernel;
  template <typename Sample>
  void run(const Sample* in, int32_t n, double stepLevel, uint32_t* out);

  bool bypassed_ = true;
  Echo echo_;
  Chorus chorus_;
  bool inverted_ = false;
  EffectsFilter filter_;
  StereoMix mix_;
  OutputStage output_;
};

}  // namespace kv
