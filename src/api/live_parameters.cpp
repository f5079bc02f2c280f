/*
 * Builds, at compile time, one table that ties the name, unit and range of a live value to the
 * voice part that takes it and to an accessor for its Preset field. The accessor templates give
 * fields of different structs the same plain function type, so that their rows fit one array. A
 * caller fetches a row by index, checks a value against its range and reaches the field through
 * the accessor, on a record of its own. A row's position is its public index, so inserting one
 * shifts those after it.
 */
#include "api/live_parameters.h"

#include <utility>

#include "preset/preset.h"

namespace kv {

namespace {

// The name arrays of eight below hold this many times, then as many levels, and must change with
// it.
constexpr int kLiveBreakpoints = 4;  // of each envelope

// The indexes are template arguments, so the accessor carries no data and fits a plain function
// pointer.
template <int E, int K>
int16_t* envelopeTime(Preset& p) {
  return &p.envelopes[E].times[K];
}
template <int E, int K>
int16_t* envelopeLevel(Preset& p) {
  return &p.envelopes[E].levels[K];
}
// F is a member pointer fixed at compile time: generatorField<1, &GeneratorSettings::tune> returns
// the address of generators[1].tune.
template <int G, int16_t GeneratorSettings::*F>
int16_t* generatorField(Preset& p) {
  return &(p.generators[G].*F);
}
template <int16_t FilterSettings::*F>
int16_t* filterField(Preset& p) {
  return &(p.filter.*F);
}
template <int16_t EffectSettings::*F>
int16_t* effectField(Preset& p) {
  return &(p.effects.*F);
}
template <int16_t Preset::*F>
int16_t* presetField(Preset& p) {
  return &(p.*F);
}

// Appends the eight rows of envelope E; the folds run K from 0 to 3, first over the times, then
// over the levels. names[4 + K] labels levels[K], so names[6] must be the path of levels[2]. row
// is a reference, so the caller goes on behind the last row written.
template <int E, int... K>
constexpr void addEnvelope(LiveParameter*& row, LivePart part, const char* const (&names)[8],
                           std::integer_sequence<int, K...>) {
  ((*row++ = {names[K], "ticks", 0, 32767, part, &envelopeTime<E, K>}), ...);
  ((*row++ = {names[kLiveBreakpoints + K], "/255", 0, 255, part, &envelopeLevel<E, K>}), ...);
}

// Nothing but the order ties a name to its field: names must list the six paths in the order of
// the rows here.
template <int G>
constexpr void addOscillator(LiveParameter*& row, LivePart part, const char* const (&names)[6]) {
  using S = GeneratorSettings;
  *row++ = {names[0], "/255", 0, 255, part, &generatorField<G, &S::mixLevel>};
  *row++ = {names[1], "cents", -4800, 4800, part, &generatorField<G, &S::tune>};
  *row++ = {names[2], "%", 0, 100, part, &generatorField<G, &S::width>};
  *row++ = {names[3], "x12 cents", -255, 255, part, &generatorField<G, &S::lfoDepth>};
  *row++ = {names[4], "x12 cents", -255, 255, part, &generatorField<G, &S::envDepth>};
  *row++ = {names[5], "x25 samples", 0, 4000, part, &generatorField<G, &S::glide>};
}

// The rows keep these pointers, so the names have to be literals, which last as long as the
// program.
constexpr const char* kAmpNames[8] = {
    "envelopes.0.times.0",  "envelopes.0.times.1",  "envelopes.0.times.2",  "envelopes.0.times.3",
    "envelopes.0.levels.0", "envelopes.0.levels.1", "envelopes.0.levels.2", "envelopes.0.levels.3"};
constexpr const char* kPitchNames[8] = {
    "envelopes.1.times.0",  "envelopes.1.times.1",  "envelopes.1.times.2",  "envelopes.1.times.3",
    "envelopes.1.levels.0", "envelopes.1.levels.1", "envelopes.1.levels.2", "envelopes.1.levels.3"};
constexpr const char* kFilterEnvNames[8] = {
    "envelopes.2.times.0",  "envelopes.2.times.1",  "envelopes.2.times.2",  "envelopes.2.times.3",
    "envelopes.2.levels.0", "envelopes.2.levels.1", "envelopes.2.levels.2", "envelopes.2.levels.3"};
constexpr const char* kOsc1Names[6] = {"generators.0.mixLevel", "generators.0.tune",
                                       "generators.0.width",    "generators.0.lfoDepth",
                                       "generators.0.envDepth", "generators.0.glide"};
constexpr const char* kOsc2Names[6] = {"generators.1.mixLevel", "generators.1.tune",
                                       "generators.1.width",    "generators.1.lfoDepth",
                                       "generators.1.envDepth", "generators.1.glide"};
constexpr const char* kOsc3Names[6] = {"generators.2.mixLevel", "generators.2.tune",
                                       "generators.2.width",    "generators.2.lfoDepth",
                                       "generators.2.envDepth", "generators.2.glide"};

// Comes to 68 and must equal the number of rows the constructor writes. One row too many writes
// past the array, which the compiler rejects in a constant expression; one too few compiles and
// leaves a last row with null name and field.
constexpr int32_t kCount = 10 + 3 * 2 * kLiveBreakpoints + 3 * 6 + 2 + 9 + 2 + 3;

struct Table {
  LiveParameter rows[kCount] = {};
  constexpr Table() {
    using F = FilterSettings;
    using X = EffectSettings;
    using G = GeneratorSettings;
    // Each row written moves this on by one, so filter.cutoff has index 0, filter.slew 9,
    // envelopes.0.times.0 10 and live.accentVelocity 67.
    LiveParameter* row = rows;
    const LivePart filter = LivePart::filter;
    *row++ = {"filter.cutoff", "/255", 0, 255, filter, &filterField<&F::cutoff>};
    *row++ = {"filter.resonance", "/255", 0, 255, filter, &filterField<&F::resonance>};
    *row++ = {"filter.envDepth", "/255", -255, 255, filter, &filterField<&F::envDepth>};
    *row++ = {"filter.lfoDepth", "/255", -255, 255, filter, &filterField<&F::lfoDepth>};
    *row++ = {"filter.drive", "/255", 0, 255, filter, &filterField<&F::drive>};
    *row++ = {"filter.outputLevel", "%", 0, 200, filter, &filterField<&F::outputLevel>};
    *row++ = {"filter.lowLevel", "/255", 0, 255, filter, &filterField<&F::lowLevel>};
    *row++ = {"filter.bandLevel", "/255", 0, 255, filter, &filterField<&F::bandLevel>};
    *row++ = {"filter.highLevel", "/255", 0, 255, filter, &filterField<&F::highLevel>};
    *row++ = {"filter.slew", "/100", 0, 100, filter, &filterField<&F::slew>};
    const auto steps = std::make_integer_sequence<int, kLiveBreakpoints>{};
    addEnvelope<0>(row, LivePart::ampEnvelope, kAmpNames, steps);
    addEnvelope<1>(row, LivePart::pitchEnvelope, kPitchNames, steps);
    addEnvelope<2>(row, LivePart::filterEnvelope, kFilterEnvNames, steps);
    addOscillator<0>(row, LivePart::oscillator1, kOsc1Names);
    addOscillator<1>(row, LivePart::oscillator2, kOsc2Names);
    addOscillator<2>(row, LivePart::oscillator3, kOsc3Names);
    // generators[3] does not go through addOscillator: its tune counts ticks from 0, not cents
    // around 0, and just two of its fields are offered.
    const LivePart lfo = LivePart::modulator;
    *row++ = {"generators.3.tune", "ticks", 0, 32767, lfo, &generatorField<3, &G::tune>};
    *row++ = {"generators.3.width", "%", 0, 100, lfo, &generatorField<3, &G::width>};
    const LivePart fx = LivePart::effects;
    *row++ = {"effects.fxMix", "%", 0, 100, fx, &effectField<&X::fxMix>};
    *row++ = {"effects.fxFeedback", "%", 0, 100, fx, &effectField<&X::fxFeedback>};
    *row++ = {"effects.fxDelay", "ticks", 0, 4000, fx, &effectField<&X::fxDelay>};
    *row++ = {"effects.fxDepth", "%", 0, 100, fx, &effectField<&X::fxDepth>};
    *row++ = {"effects.fxSpread", "%", 0, 100, fx, &effectField<&X::fxSpread>};
    *row++ = {"effects.fxPeriod", "ticks", 0, 32767, fx, &effectField<&X::fxPeriod>};
    *row++ = {"effects.fxFilterMix", "%", 0, 100, fx, &effectField<&X::fxFilterMix>};
    *row++ = {"effects.fxFrequency", "/100", 0, 100, fx, &effectField<&X::fxFrequency>};
    *row++ = {"effects.fxResonance", "/100", 0, 100, fx, &effectField<&X::fxResonance>};
    *row++ = {"outputGain", "%", 0, 3000, LivePart::output, &presetField<&Preset::outputGain>};
    *row++ = {"smoothing", "/100", 0, 100, LivePart::output, &presetField<&Preset::smoothing>};
    // The last of these rows has no Preset field behind it, so code that uses a row must test
    // field for null before calling it.
    const LivePart accents = LivePart::accents;
    *row++ = {"accentLevel", "/64", 0, 255, accents, &presetField<&Preset::accentLevel>};
    *row++ = {"accentCutoff", "x2 /255", 0, 510, accents, &presetField<&Preset::accentCutoff>};
    *row++ = {"live.accentVelocity", "velocity", 1, 127, LivePart::accentVelocity, nullptr};
  }
};

constexpr Table kTable;

}  // namespace

int32_t liveParameterCount() {
  return kCount;
}

// The pointer leads into the constant table, so it stays valid for the whole run and is not the
// caller's to free.
const LiveParameter* liveParameter(int32_t index) {
  return index >= 0 && index < kCount ? &kTable.rows[index] : nullptr;
}

int32_t liveParameterDefault(const LiveParameter& parameter) {
  if (parameter.field == nullptr) {
    return kDefaultAccentVelocity;
  }
  // The accessors take a non-const Preset, so this one cannot be const, though it is only read. It
  // is built on the first call that needs it and then kept.
  static Preset fresh;
  return *parameter.field(fresh);
}

}  // namespace kv
