// The effects unit's block loop, compiled once for each CPU path
// (src/CMakeLists.txt) into namespace kv::KV2WAV_PATH.
#include "effects/effects_kernels.h"

#include <algorithm>

#include "base/lanes.h"
#include "effects/effects_unit.h"
#include "effects/slew_lanes.h"
#include "platform/cpu_path.h"

namespace kv {

namespace {

constexpr int32_t kSpan = 256;  // samples per pass of the block loop

}  // namespace

// Each span runs the stages one after another, each a loop of its own with its state
// in registers. A span no longer than the distance from echo read to echo write reads
// no slot it writes, so the stages see what one sample at a time would. Spans also
// end where an index wraps, so the stages step the indices without a test.
// Inlined into this compilation's entries, which are flattened.
template <typename Sample>
void EffectsUnit::run(const Sample* in, int32_t n, double stepLevel, uint32_t* out) {
  if (bypassed_) {
    output_.runBypassed(in, n, stepLevel, out);
    return;
  }
  const OutputClip clip = output_.clipAt(stepLevel);
  const int32_t longest = echo_.longestSpan(kSpan);
  double wave[kSpan];                        // the wet signal: echo, chorus, filter
  int32_t channel1[kSpan], channel0[kSpan];  // output samples, then smoothed
  for (int32_t start = 0, m = 0; start < n; start += m) {
    m = std::min({n - start, longest, echo_.untilWrap()});
    if (chorus_.on()) {
      m = std::min(m, chorus_.untilWrap());
      chorus_.process(echo_.delayed(), wave, m);
    } else {
      std::copy_n(echo_.delayed(), m, wave);
    }
    echo_.advanceRead(m);
    const Sample* const x = in + start;
    filter_.process(wave, m, inverted_);
    echo_.write(x, wave, m);
    mix_.process(x, wave, m, clip, channel1, channel0);
    output_.limit(channel1, channel0, m);
    OutputStage::pack(channel1, channel0, m, out + start);
  }
}

// The kernels' way to the unit's block loop: defined alike in each path's
// compilation, and inlined into its entries.
struct EffectsKernel {
  template <typename Sample>
  [[gnu::always_inline]] static void run(EffectsUnit& unit, const Sample* in, int32_t n,
                                         double stepLevel, uint32_t* out) {
    unit.run(in, n, stepLevel, out);
  }

  // The blocks of count units, any shapes: those of one shape N at a time in lanes, the
  // others through alone, processBlock's loop.
  template <typename Alone>
  [[gnu::always_inline]] static void runAll(EffectsUnit* const* units, const int16_t* const* in,
                                            const double* stepLevels, uint32_t* const* out,
                                            int32_t count, int32_t n, const Alone& alone) {
    int32_t k = 0;
#ifdef KV2WAV_LANES
    // Bypassed units run alone: their loop is short, and in lanes no quicker.
    const auto together = [&](int32_t lanes) {
      if (units[k]->bypassed_ || k + lanes > count) {
        return false;
      }
      const uint32_t shape = units[k]->laneShape();
      for (int32_t j = 1; j < lanes; ++j) {
        if (units[k + j]->laneShape() != shape) {
          return false;
        }
      }
      return true;
    };
    while (k < count) {
      if (together(8)) {
        runLanes<4, 2>(units + k, in + k, stepLevels + k, out + k, n);
        k += 8;
        continue;
      }
      if (together(4)) {
        runLanes<4, 1>(units + k, in + k, stepLevels + k, out + k, n);
        k += 4;
        continue;
      }
      if (together(2)) {
        runLanes<2, 1>(units + k, in + k, stepLevels + k, out + k, n);
        k += 2;
        continue;
      }
      alone(*units[k], in[k], n, stepLevels[k], out[k]);
      ++k;
    }
#endif
    for (; k < count; ++k) {
      alone(*units[k], in[k], n, stepLevels[k], out[k]);
    }
  }

#ifdef KV2WAV_LANES
  // EffectsUnit::run for G groups of N units of one shape, not bypassed, each lane one
  // unit's values: the stages group by group, then the slew limiters of all G * N units
  // together, whose serial chains gain most from running side by side. Compiled apart, as
  // a whole: inside blocks, its loops' bodies were left as calls.
  template <int N, int G>
  [[gnu::noinline, gnu::flatten]] static void runLanes(EffectsUnit* const* units,
                                                       const int16_t* const* in,
                                                       const double* stepLevels,
                                                       uint32_t* const* out, int32_t n);
  // The stages before the limiters for N units over n <= kSpan samples: their clipped
  // channels into row i of channels (width ints), unit k's at SlewLanes' slot of unit
  // first + k.
  template <int N>
  [[gnu::always_inline]] static void runStages(EffectsUnit* const* units, const int16_t* const* in,
                                               const double* stepLevels, int32_t n,
                                               int32_t* channels, int32_t width, int first);
#endif
};

#ifdef KV2WAV_LANES

template <int N, int G>
void EffectsKernel::runLanes(EffectsUnit* const* units, const int16_t* const* in,
                             const double* stepLevels, uint32_t* const* out, int32_t n) {
  constexpr int kUnits = N * G;
  using Slew = SlewLanes<kUnits>;
  EffectsUnit* u[kUnits];
  int32_t maxStep[kUnits];
  bool sameSteps = true;
  for (int k = 0; k < kUnits; ++k) {
    u[k] = units[k];
    maxStep[k] = u[k]->output_.smoother1_.maxStep;
    sameSteps = sameSteps && u[k]->output_.smoother0_.maxStep == maxStep[k];
  }
  const bool smoothing = u[0]->output_.smoothing_;
  const Slew limiter(maxStep);
  constexpr int32_t kWidth = 2 * kUnits;
  alignas(32) int32_t channels[kSpan][kWidth];  // each unit's two at Slew::slot
  for (int32_t start = 0, m = 0; start < n; start += m) {
    m = std::min(n - start, kSpan);
    for (int g = 0; g < G; ++g) {
      const int16_t* from[N];
      for (int k = 0; k < N; ++k) {
        from[k] = in[g * N + k] + start;
      }
      runStages<N>(u + g * N, from, stepLevels + g * N, m, &channels[0][0], kWidth, g * N);
    }
    if (smoothing) {
      alignas(32) int32_t state[kWidth];
      for (int k = 0; k < kUnits; ++k) {
        state[Slew::slot(k, 1)] = u[k]->output_.smoother1_.state;
        state[Slew::slot(k, 0)] = u[k]->output_.smoother0_.state;
      }
      if (sameSteps && limiter.holds(state)) {
        typename Slew::Part s[Slew::kParts];
        __builtin_memcpy(s, state, sizeof s);
        for (int32_t i = 0; i < m; ++i) {
          limiter.apply(s, channels[i]);
        }
        __builtin_memcpy(state, s, sizeof s);
        for (int k = 0; k < kUnits; ++k) {
          u[k]->output_.smoother1_.state = state[Slew::slot(k, 1)];
          u[k]->output_.smoother0_.state = state[Slew::slot(k, 0)];
        }
      } else {
        int32_t channel[kSpan];
        const auto limitOne = [&](int32_t lane, SlewLimiter& one, const StepDivisor& by) {
          for (int32_t i = 0; i < m; ++i) {
            channel[i] = channels[i][lane];
          }
          OutputStage::limitSpan(channel, m, one, by);
          for (int32_t i = 0; i < m; ++i) {
            channels[i][lane] = channel[i];
          }
        };
        for (int k = 0; k < kUnits; ++k) {
          OutputStage& output = u[k]->output_;
          limitOne(Slew::slot(k, 1), output.smoother1_, output.divide1_);
          limitOne(Slew::slot(k, 0), output.smoother0_, output.divide0_);
        }
      }
    }
    for (int k = 0; k < kUnits; ++k) {
      uint32_t* const frames = out[k] + start;
      for (int32_t i = 0; i < m; ++i) {
        frames[i] =
            OutputStage::frame(channels[i][Slew::slot(k, 1)], channels[i][Slew::slot(k, 0)]);
      }
    }
  }
}

template <int N>
inline void EffectsKernel::runStages(EffectsUnit* const* units, const int16_t* const* in,
                                     const double* stepLevels, int32_t n, int32_t* channels,
                                     int32_t width, int first) {
  using D = Doubles<N>;
  using Slew = SlewLanes<N>;
  EffectsUnit* u[N];
  for (int k = 0; k < N; ++k) {
    u[k] = units[k];
  }
  const EffectsUnit& shape = *u[0];
  // A double of each unit in the lanes, and back.
  const auto gather = [&u](auto field) { return D::of([&](int k) { return field(*u[k]); }); };
  const auto scatter = [&u](auto field, D v) {
    for (int k = 0; k < N; ++k) {
      field(*u[k]) = v[k];
    }
  };
#define KV2WAV_FIELD(f)          \
  [](EffectsUnit & e) -> auto& { \
    return e.f;                  \
  }

  const D gain = D::of([&](int k) { return u[k]->output_.clipAt(stepLevels[k]).gain; });
  const OutputClip clip = shape.output_.clipAt(1.0);

  const bool chorusOn = shape.chorus_.on();
  D readPos = gather(KV2WAV_FIELD(chorus_.readPos_));
  D rate = gather(KV2WAV_FIELD(chorus_.rate_));
  D rateStep = gather(KV2WAV_FIELD(chorus_.rateStep_));
  const D rateMin = gather(KV2WAV_FIELD(chorus_.rateMin_));
  const D rateMax = gather(KV2WAV_FIELD(chorus_.rateMax_));

  const EffectsFilter& filter = shape.filter_;
  const bool filterOn = filter.on_, resonator = filter.resonator_;
  EffectsFilter::StateVariable<D> svf{gather(KV2WAV_FIELD(filter_.f0_)),
                                      gather(KV2WAV_FIELD(filter_.damping_)),
                                      gather(KV2WAV_FIELD(filter_.wet_)),
                                      gather(KV2WAV_FIELD(filter_.dry_)),
                                      gather(KV2WAV_FIELD(filter_.low_)),
                                      gather(KV2WAV_FIELD(filter_.high_)),
                                      gather(KV2WAV_FIELD(filter_.band_)),
                                      gather(KV2WAV_FIELD(filter_.frequencySweep_.position_)),
                                      gather(KV2WAV_FIELD(filter_.frequencySweep_.step_)),
                                      gather(KV2WAV_FIELD(filter_.frequencySweep_.lower_)),
                                      gather(KV2WAV_FIELD(filter_.frequencySweep_.upper_))};
  EffectsFilter::Resonator<D> res{gather(KV2WAV_FIELD(filter_.wet_)),
                                  gather(KV2WAV_FIELD(filter_.dry_)),
                                  gather(KV2WAV_FIELD(filter_.a_)),
                                  gather(KV2WAV_FIELD(filter_.b1_)),
                                  gather(KV2WAV_FIELD(filter_.b2_)),
                                  gather(KV2WAV_FIELD(filter_.y1_)),
                                  gather(KV2WAV_FIELD(filter_.y2_)),
                                  gather(KV2WAV_FIELD(filter_.rowSweep_.position_)),
                                  gather(KV2WAV_FIELD(filter_.rowSweep_.step_)),
                                  gather(KV2WAV_FIELD(filter_.rowSweep_.lower_)),
                                  gather(KV2WAV_FIELD(filter_.rowSweep_.upper_)),
                                  D(1.0),
                                  D(0.0)};
  const bool sweeping = filterOn && filter.sweeping_;
  const ResonatorTables* const tables =
      filterOn && resonator && sweeping ? &resonatorTables() : nullptr;

  const D keep = gather(KV2WAV_FIELD(echo_.keep_));
  const D feedback = gather(KV2WAV_FIELD(echo_.feedback_));

  StereoMix::Gains<D> gains{
      gather(KV2WAV_FIELD(mix_.spread_)),  gather(KV2WAV_FIELD(mix_.wetBase_)),
      gather(KV2WAV_FIELD(mix_.dryBase_)), gather(KV2WAV_FIELD(mix_.dryHalf_)),
      gather(KV2WAV_FIELD(mix_.wet1_)),    gather(KV2WAV_FIELD(mix_.wet0_)),
      gather(KV2WAV_FIELD(mix_.dry1_)),    gather(KV2WAV_FIELD(mix_.dry0_)),
      gather(KV2WAV_FIELD(mix_.panPos_)),  gather(KV2WAV_FIELD(mix_.panStep_))};

  D wave[kSpan];
  for (int32_t start = 0, m = 0; start < n; start += m) {
    m = n - start;
    for (int k = 0; k < N; ++k) {
      const Echo& echo = u[k]->echo_;
      m = std::min({m, echo.longestSpan(kSpan), echo.untilWrap()});
      if (chorusOn) {
        m = std::min(m, u[k]->chorus_.untilWrap());
      }
    }

    const double* delayed[N];
    for (int k = 0; k < N; ++k) {
      delayed[k] = u[k]->echo_.delayed();
    }
    if (chorusOn) {
      double* line[N];
      int32_t write[N];
      for (int k = 0; k < N; ++k) {
        Chorus& chorus = u[k]->chorus_;
        line[k] = chorus.line_.slots();
        write[k] = chorus.writeIndex_;
        // Slot 0 and its copy past the end are written together.
        if (write[k] == 0) {
          line[k][kEffectLineSize] = delayed[k][0];
        }
        chorus.advanceWrite(m);
      }
      for (int32_t i = 0; i < m; ++i) {
        const auto j = truncLanes(readPos);
        for (int k = 0; k < N; ++k) {
          line[k][write[k] + i] = delayed[k][i];
        }
        const D at = D::of([&](int k) { return line[k][j[k]]; });
        const D next = D::of([&](int k) { return line[k][j[k] + 1]; });
        wave[i] = Chorus::interpolate(readPos - toDoubles(j), at, next);
        Chorus::advance(readPos, rate, rateStep, rateMin, rateMax);
      }
    } else {
      for (int32_t i = 0; i < m; ++i) {
        wave[i] = D::of([&](int k) { return delayed[k][i]; });
      }
    }
    for (int k = 0; k < N; ++k) {
      u[k]->echo_.advanceRead(m);
    }

    if (filterOn) {
      withFlags(
          sweeping, filter.notch_,
          shape.inverted_, [&](auto sweep, auto notch, auto invert) __attribute__((always_inline)) {
            constexpr bool kSweep = sweep.value, kNotch = notch.value, kInvert = invert.value;
            if (resonator) {
              int32_t row[N], column[N];
              for (int k = 0; k < N; ++k) {
                row[k] = -1;
                column[k] = u[k]->filter_.column_;
              }
              // A copy of its own, apart from the gathered state, so that it lives in registers.
              EffectsFilter::Resonator<D> r = res;
              r.rowFrom = 1.0;
              r.rowTo = 0.0;
              // Through arrays, so that the filter's values stay in registers in the loop.
              const auto newRow = [&](Mask<N> left) {
                alignas(32) double at[N], a[N], b1[N], b2[N], from[N], to[N];
                r.position.store(at);
                r.a.store(a);
                r.b1.store(b1);
                r.b2.store(b2);
                r.rowFrom.store(from);
                r.rowTo.store(to);
                for (int k = 0; k < N; ++k) {
                  if (left.lane(k)) {
                    EffectsFilter::findRow(at[k], column[k], *tables, row[k], a[k], b1[k], b2[k],
                                           from[k], to[k]);
                  }
                }
                r.a = D::load(a);
                r.b1 = D::load(b1);
                r.b2 = D::load(b2);
                r.rowFrom = D::load(from);
                r.rowTo = D::load(to);
              };
              for (int32_t i = 0; i < m; ++i) {
                wave[i] = EffectsFilter::resonate<kSweep, kNotch, kInvert>(wave[i], r, newRow);
              }
              res = r;
            } else {
              EffectsFilter::StateVariable<D> f = svf;
              for (int32_t i = 0; i < m; ++i) {
                wave[i] = EffectsFilter::stateVariable<kSweep, kNotch, kInvert>(wave[i], f);
              }
              svf = f;
            }
          });
    } else if (shape.inverted_) {
      for (int32_t i = 0; i < m; ++i) {
        wave[i] = -wave[i];
      }
    }

    // The echo's write and the mix read the same input and wet signal.
    const int16_t* x[N];
    double* echoLine[N];
    for (int k = 0; k < N; ++k) {
      x[k] = in[k] + start;
      echoLine[k] = u[k]->echo_.line_.slots() + u[k]->echo_.writeIndex_;
    }
    const StereoMix& mix = shape.mix_;
    withFlags(
        shape.echo_.feedbackOn_, mix.panSweeps_, mix.echoPans_,
        [&](auto fedBack, auto panSweep, auto echoPan) __attribute__((always_inline)) {
          constexpr bool kPanSweep = panSweep.value;
          constexpr bool kEchoPan = !kPanSweep && echoPan.value;
          StereoMix::Gains<D> g = gains;
          for (int32_t i = 0; i < m; ++i) {
            const D dry = D::of([&](int k) { return x[k][i]; });
            const D f = wave[i];
            const D line = fedBack.value ? Echo::fedBack(dry, f, keep, feedback) : dry;
            for (int k = 0; k < N; ++k) {
              echoLine[k][i] = line[k];
            }
            StereoMix::move<kPanSweep, kEchoPan>(g);
            const auto t1 =
                OutputClip::clampedBelow(OutputClip::truncated((dry * g.dry1 + g.wet1 * f) * gain));
            const auto t0 =
                OutputClip::clampedBelow(OutputClip::truncated((dry * g.dry0 + g.wet0 * f) * gain));
            for (int k = 0; k < N; ++k) {
              channels[(start + i) * width + Slew::slot(first + k, 1)] = clip.of(t1[k]);
              channels[(start + i) * width + Slew::slot(first + k, 0)] = clip.of(t0[k]);
            }
          }
          gains = g;
        });
    for (int k = 0; k < N; ++k) {
      u[k]->echo_.advanceWrite(m);
    }
  }

  scatter(KV2WAV_FIELD(chorus_.readPos_), readPos);
  scatter(KV2WAV_FIELD(chorus_.rate_), rate);
  scatter(KV2WAV_FIELD(chorus_.rateStep_), rateStep);
  if (filterOn && resonator) {
    scatter(KV2WAV_FIELD(filter_.a_), res.a);
    scatter(KV2WAV_FIELD(filter_.b1_), res.b1);
    scatter(KV2WAV_FIELD(filter_.b2_), res.b2);
    scatter(KV2WAV_FIELD(filter_.y1_), res.y1);
    scatter(KV2WAV_FIELD(filter_.y2_), res.y2);
    scatter(KV2WAV_FIELD(filter_.rowSweep_.position_), res.position);
    scatter(KV2WAV_FIELD(filter_.rowSweep_.step_), res.step);
  } else if (filterOn) {
    scatter(KV2WAV_FIELD(filter_.low_), svf.low);
    scatter(KV2WAV_FIELD(filter_.high_), svf.high);
    scatter(KV2WAV_FIELD(filter_.band_), svf.band);
    scatter(KV2WAV_FIELD(filter_.frequencySweep_.position_), svf.position);
    scatter(KV2WAV_FIELD(filter_.frequencySweep_.step_), svf.step);
  }
  scatter(KV2WAV_FIELD(mix_.wet1_), gains.wet1);
  scatter(KV2WAV_FIELD(mix_.wet0_), gains.wet0);
  scatter(KV2WAV_FIELD(mix_.dry1_), gains.dry1);
  scatter(KV2WAV_FIELD(mix_.dry0_), gains.dry0);
  scatter(KV2WAV_FIELD(mix_.panPos_), gains.pan);
  scatter(KV2WAV_FIELD(mix_.panStep_), gains.panDelta);
#undef KV2WAV_FIELD
}

#endif  // KV2WAV_LANES

}  // namespace kv

namespace kv::KV2WAV_PATH {

namespace {

// Apart from blocks, which calls it for a unit with none of its shape beside it: inlined
// there among the lanes' loops, it runs slower.
[[gnu::noinline]] KV2WAV_KERNEL void block(EffectsUnit& unit, const int16_t* in, int32_t n,
                                           double stepLevel, uint32_t* out) {
  EffectsKernel::run(unit, in, n, stepLevel, out);
}

KV2WAV_KERNEL uint32_t sample(EffectsUnit& unit, double x, double stepLevel) {
  uint32_t frame = 0;
  EffectsKernel::run(unit, &x, 1, stepLevel, &frame);
  return frame;
}

KV2WAV_KERNEL void blocks(EffectsUnit* const* units, const int16_t* const* in,
                          const double* stepLevels, uint32_t* const* out, int32_t count,
                          int32_t n) {
  EffectsKernel::runAll(units, in, stepLevels, out, count, n, block);
}

}  // namespace

const EffectsKernels effectsKernels = {block, sample, blocks};

}  // namespace kv::KV2WAV_PATH
