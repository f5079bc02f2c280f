// The tests' view of an effects unit's private state: a reference to each field
// they read or set, named as the tests speak of it.
#pragma once

#include <cstdint>
#include <span>

#include "effects/effects_unit.h"

namespace kv {

// Binds references and spans to one unit's members while it is constructed and copies no values. A
// read after processSample therefore sees the unit's current state, and a write changes what the
// unit computes next. The unit has to outlive the inspector, and EffectsUnit has to grant it
// access to its private members. Reference members also rule out assignment, so an inspector stays
// with the unit it was built on, and a const inspector can still write through them.
struct EffectsUnitInspector {
  explicit EffectsUnitInspector(EffectsUnit& u)
      : bypassed(u.bypassed_),
        echoLine(u.echo_.line_.slots(), static_cast<std::size_t>(u.echo_.line_.size())),
        echoWriteIndex(u.echo_.writeIndex_),
        echoReadIndex(u.echo_.readIndex_),
        echoLength(u.echo_.length_),
        echoRing(u.echo_.ring_),
        feedbackOn(u.echo_.feedbackOn_),
        feedbackKeep(u.echo_.keep_),
        chorusLine(u.chorus_.line_.slots(), static_cast<std::size_t>(u.chorus_.line_.size())),
        chorusOn(u.chorus_.on_),
        chorusWriteIndex(u.chorus_.writeIndex_),
        chorusReadPos(u.chorus_.readPos_),
        chorusRate(u.chorus_.rate_),
        chorusRateMin(u.chorus_.rateMin_),
        inverted(u.inverted_),
        filterOn(u.filter_.on_),
        resonator(u.filter_.resonator_),
        sweeping(u.filter_.sweeping_),
        filterWet(u.filter_.wet_),
        filterDry(u.filter_.dry_),
        svfF0(u.filter_.f0_),
        svfDamping(u.filter_.damping_),
        svfLow(u.filter_.low_),
        svfBand(u.filter_.band_),
        svfSweepPos(u.filter_.frequencySweep_.position_),
        resA(u.filter_.a_),
        resB1(u.filter_.b1_),
        resB2(u.filter_.b2_),
        resY1(u.filter_.y1_),
        resColumn(u.filter_.column_),
        rowSweepPos(u.filter_.rowSweep_.position_),
        rowSweepStep(u.filter_.rowSweep_.step_),
        rowSweepLower(u.filter_.rowSweep_.lower_),
        rowSweepUpper(u.filter_.rowSweep_.upper_),
        wetBase(u.mix_.wetBase_),
        dryHalf(u.mix_.dryHalf_),
        wetGain1(u.mix_.wet1_),
        wetGain0(u.mix_.wet0_),
        dryGain1(u.mix_.dry1_),
        dryGain0(u.mix_.dry0_),
        panSweeps(u.mix_.panSweeps_),
        echoPans(u.mix_.echoPans_),
        panPos(u.mix_.panPos_),
        outputGain(u.output_.gain_),
        smoothing(u.output_.smoothing_),
        smoother1(u.output_.smoother1_),
        smoother0(u.output_.smoother0_) {}

  bool& bypassed;
  // Address and size are those read at construction. After anything that may replace a line's
  // storage, build a new inspector instead of using this span.
  std::span<double> echoLine;
  int32_t& echoWriteIndex;
  int32_t& echoReadIndex;
  int32_t& echoLength;
  // Both echo indices stay below this value, which can be far less than the span's size. An
  // fxDelay of 40 at 44.1 samples per tick gives 1760.
  int32_t& echoRing;
  bool& feedbackOn;
  double& feedbackKeep;
  std::span<double> chorusLine;
  bool& chorusOn;
  int32_t& chorusWriteIndex;
  double& chorusReadPos;
  double& chorusRate;
  double& chorusRateMin;
  bool& inverted;
  bool& filterOn;
  bool& resonator;
  bool& sweeping;
  double& filterWet;
  double& filterDry;
  double& svfF0;
  double& svfDamping;
  double& svfLow;
  double& svfBand;
  double& svfSweepPos;  // frequency coefficient offset
  double& resA;
  double& resB1;
  double& resB2;
  double& resY1;
  int32_t& resColumn;
  double& rowSweepPos;  // resonator row
  double& rowSweepStep;
  double& rowSweepLower;
  double& rowSweepUpper;
  double& wetBase;
  // Half the unspread dry gain: fxMix 30 leaves 0.7 dry, so this holds 0.35.
  double& dryHalf;
  double& wetGain1;
  double& wetGain0;
  double& dryGain1;
  double& dryGain0;
  bool& panSweeps;
  bool& echoPans;
  double& panPos;
  double& outputGain;
  bool& smoothing;
  SlewLimiter& smoother1;
  SlewLimiter& smoother0;
};

}  // namespace kv
