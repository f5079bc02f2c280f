/*
 * Turns a preset file into a JSON summary, and that summary into text for a reader. The file is
 * read twice: decoded as stored, for its version and revision, then loaded through the library,
 * for the values in effect after migration. The summary holds both those values and facts derived
 * from them, such as which oscillator modulates which. The text is made from the JSON alone, so a
 * new fact has to enter the summary before it can be printed. A legacy file stops both halves
 * early, with only its path, version, revision and legacy flag known.
 */
#include "info.h"

#include <cstring>
#include <sstream>

#include "names.h"
#include "preset/preset.h"
#include "render_plan.h"

namespace kv::tool {

using presetio::Json;

namespace {

constexpr int kStepsPerBar = 16;
// Only this exact mode counts as off; every other value is reported as on, and 8789 adds the post
// smoother.
constexpr int16_t kFilterOff = 8787;
constexpr int16_t kFilterSmoothed = 8789;

// The text up to its terminator; anything but printable UTF-8 shows as '?'.
std::string readableText(const char* bytes, size_t size) {
  // The bound matters when the text fills its field and has no terminator.
  const size_t n = strnlen(bytes, size);
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes);
  const bool utf8 = presetio::validUtf8(raw, n);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = raw[i];
    s += c >= 0x20 && c != 0x7f && (c < 0x80 || utf8) ? static_cast<char>(c) : '?';
  }
  return s;
}

// Negative shapes and those above 4 all fall to "wave".
const char* oscillatorKind(int16_t shape) {
  switch (shape) {
    case 0:
      return "pulse";
    case 1:
      return "ramp";
    case 2:
      return "sine-triangle";
    case 3:
      return "noise";
    case 4:
      return "harmonic";
    default:
      return "wave";
  }
}

// The numbers do not carry over fully from the oscillators: 3 is random here, and 4 has no
// harmonic case, so it falls to "wave LFO".
const char* lfoKind(int16_t shape) {
  switch (shape) {
    case 0:
      return "pulse LFO";
    case 1:
      return "ramp LFO";
    case 2:
      return "sine-triangle LFO";
    case 3:
      return "random LFO";
    default:
      return "wave LFO";
  }
}

// The breakpoints an envelope passes through: up to the one after its last
// non-zero level (only a level's low byte counts).
Json breakpoints(const EnvelopeSettings& e) {
  // Index of the last level that counts, -1 if none does. A level of 256 has a zero low byte and
  // is passed over.
  int last = -1;
  for (int k = 0; k < 300; ++k) {
    if ((e.levels[k] & 0xff) != 0) {
      last = k;
    }
  }
  // The point after the last level is kept because it shows the fall to zero. Levels 255, 128, 0,
  // 0... give last = 1 and end = 2, so three points. An envelope of zeros gives its first point
  // alone, and a last of 299 stays there, as the table has 300 entries.
  const int end = last < 0 ? 0 : (last == 299 ? 299 : last + 1);
  Json points = Json::array();
  for (int k = 0; k <= end; ++k) {
    points.push_back(Json::array({e.times[k], e.levels[k] & 0xff}));
  }
  return points;
}

Json oscillator(const Preset& p, int i) {
  const GeneratorSettings& g = p.generators[i];
  Json o = Json::object();
  o["oscillator"] = i + 1;
  o["on"] = g.off == 0;
  o["kind"] = oscillatorKind(g.shape);
  o["followSequence"] = i < 3 && p.followSequence[i] != 0;
  // The next oscillator modulates this one while both are on; an oscillator
  // that modulates is left out of the mix.
  const bool linked = g.off == 0 && g.linkDepth != 0 && i < 2 && p.generators[i + 1].off == 0;
  // Numbers shown are one-based, so the next oscillator after index i is i + 2; null means no
  // modulation.
  o["modulatedBy"] = linked ? Json(i + 2) : Json(nullptr);
  const GeneratorSettings* prev = i > 0 ? &p.generators[i - 1] : nullptr;
  // The same link seen from the other side: the depth belongs to the oscillator being modulated,
  // so this one looks at its predecessor's. With i = 1 the result is 1, the one-based number of
  // index 0. Both tests must agree, or the two oscillators' lines would contradict each other.
  const bool modulates = g.off == 0 && prev != nullptr && prev->off == 0 && prev->linkDepth != 0;
  o["modulates"] = modulates ? Json(i) : Json(nullptr);
  return o;
}

Json renderOptions(uint16_t bits) {
  static constexpr const char* kNames[4] = {"add echo delay", "release pass", "normalise", "fades"};
  Json names = Json::array();
  // Bit b stands for kNames[b]: a value of 5 sets bits 0 and 2 and gives "add echo delay" and
  // "normalise". Higher bits get no name here, but the text also prints the raw number.
  for (int b = 0; b < 4; ++b) {
    if ((bits >> b) & 1) {
      names.push_back(kNames[b]);
    }
  }
  return names;
}

// The steps that hold a note, and how many bars the sequence plays.
Json sequence(const Preset& p) {
  Json s = Json::object();
  s["on"] = p.sequenceOff == 0;
  // The last note alone decides the length, so empty bars before it still count. A last index of
  // 15 gives 15 / 16 + 1 = 1 bar, 16 gives 2, and 127 gives the full 8.
  int last = -1;
  Json steps = Json::array();
  for (int i = 0; i < 128; ++i) {
    // A negative note marks an empty step; note 0 is a real note.
    if (p.notes[i] >= 0) {
      last = i;
      steps.push_back({{"step", i + 1},
                       {"note", p.notes[i]},
                       {"name", presetio::noteName(p.notes[i])},
                       {"slide", p.slide[i]},
                       {"accent", p.accent[i] != 0}});
    }
  }
  // A step list without notes still plays one bar.
  s["bars"] = last < 0 ? 1 : last / kStepsPerBar + 1;
  s["steps"] = std::move(steps);
  return s;
}

std::string yesNo(const Json& j) {
  // Accepts flags held either as JSON booleans or as integers, where any non-zero value is a yes.
  return (j.is_boolean() ? j.get<bool>() : j.get<int>() != 0) ? "yes" : "no";
}

std::string signedNumber(const Json& j) {
  const int v = j.get<int>();
  // Zero gets no sign, and to_string supplies the minus itself.
  std::string text = v > 0 ? "+" : "";
  text += std::to_string(v);
  return text;
}

// One cell of the step grid: note name, '~' tied to the next note, '/'
// gliding into it, '!' accented; '.' for a step without a note.
std::string stepCell(const Json& step) {
  // Grid places that no step was copied into are still null.
  if (step.is_null()) {
    return ".";
  }
  std::string cell = step["name"].get<std::string>();
  const int slide = step["slide"].get<int>();
  // Slide 2 glides and any other non-zero value ties. The accent mark comes last, so an accented
  // glide ends in "/!".
  cell += slide == 2 ? "/" : slide != 0 ? "~" : "";
  cell += step["accent"].get<bool>() ? "!" : "";
  return cell;
}

// o: what the oscillator does; g: its stored fields.
void describeOscillator(std::ostream& out, const Json& o, const Json& g) {
  out << "  osc " << o["oscillator"].get<int>() << "  ";
  // An oscillator that is off ends here, so its stored link depth is never reported as having no
  // effect.
  if (!o["on"].get<bool>()) {
    out << "off\n";
    return;
  }
  out << o["kind"].get<std::string>() << " (shape " << g["shape"] << ")  tune "
      << signedNumber(g["tune"]) << "  width " << g["width"] << "  mix " << g["mixLevel"]
      << "  lfo depth " << g["lfoDepth"] << "  env depth " << g["envDepth"] << "  glide "
      << g["glide"];
  if (g["addOctave"] != 0 || g["addUpper"] != 0 || g["detune"] != 0) {
    out << "  octave/upper/detune " << g["addOctave"] << "/" << g["addUpper"] << "/" << g["detune"];
  }
  if (o["followSequence"].get<bool>()) {
    out << "  follows the sequence";
  }
  out << "\n";
  if (g["shape"] == 4) {
    // The JSON form leaves out trailing zero levels.
    Json levels = g["harmonicLevels"];
    while (levels.size() < 16) {
      levels.push_back(0);
    }
    out << "         harmonics " << levels.dump() << "\n";
  }
  if (!o["modulatedBy"].is_null()) {
    out << "         frequency-modulated by osc " << o["modulatedBy"] << " (link depth "
        << g["linkDepth"] << ")\n";
  } else if (g["linkDepth"] != 0) {
    // This oscillator is on and has a depth, yet no link was found: the next one is off, or this
    // is the third and has none.
    out << "         link depth " << g["linkDepth"] << " has no effect (no next oscillator on)\n";
  }
  if (!o["modulates"].is_null()) {
    out << "         modulates osc " << o["modulates"] << " and is left out of the mix\n";
  }
}

}  // namespace

Json summarize(const std::string& path) {
  const presetio::PresetImage stored = presetio::decodeImage(presetio::readFileBytes(path));
  Json s = Json::object();
  s["file"] = path;
  s["version"] = stored.version;
  s["revision"] = stored.revision;
  s["legacy"] = presetio::isLegacy(stored.version);
  if (presetio::isLegacy(stored.version)) {
    return s;
  }
  presetio::PresetImage loaded;
  // A reference into the image, so that loading fills the very record imageToJson reads below.
  Preset& p = loaded.record;
  if (p.loadFromFile(path.c_str()) != kLoadOk) {
    throw presetio::InputError(kvLoadErrorText(lastLoadError));
  }
  // Taken from the stored image, since the loaded record already holds migrated values.
  s["migrated"] = stored.revision < presetio::kCurrentRevision;
  s["comment"] = readableText(p.comment, sizeof p.comment);
  // The values as loaded, in the JSON form: a file built from it at the
  // current revision loads to the same values. What follows says what they do.
  s["preset"] = presetio::imageToJson(loaded);
  s["keyName"] = presetio::noteName(p.key);
  // A repeat count of 0 still plays once.
  s["passes"] = p.repeatCount == 0 ? 1 : p.repeatCount;
  s["renderOptionNames"] = renderOptions(p.renderOptions);
  Json oscillators = Json::array();
  for (int i = 0; i < 3; ++i) {
    oscillators.push_back(oscillator(p, i));
  }
  s["oscillators"] = std::move(oscillators);
  const GeneratorSettings& lfo = p.generators[3];
  s["modulator"] = {{"on", lfo.off == 0}, {"kind", lfoKind(lfo.shape)}};
  static constexpr const char* kEnvelopes[3] = {"amplitude", "pitch", "filter"};
  Json envelopes = Json::array();
  for (int i = 0; i < 3; ++i) {
    // The amplitude envelope's own off field is not consulted: it is reported as on whatever that
    // holds. The other two, when off, get an empty breakpoint list even if their tables hold
    // levels.
    const bool on = i == 0 || p.envelopes[i].off == 0;
    envelopes.push_back({{"name", kEnvelopes[i]},
                         {"on", on},
                         {"breakpoints", on ? breakpoints(p.envelopes[i]) : Json::array()}});
  }
  s["envelopes"] = std::move(envelopes);
  s["filter"] = {{"on", p.filterMode != kFilterOff},
                 {"postSmoother", p.filterMode == kFilterSmoothed}};
  s["effectsFilter"] = p.effects.fxFilterType != 0 ? "resonator" : "state-variable";
  s["sequence"] = sequence(p);
  return s;
}

std::string describeSummary(const Json& s) {
  std::ostringstream out;
  out << s["file"].get<std::string>() << ": preset file version " << s["version"] << ", revision "
      << s["revision"] << "\n";
  if (s["legacy"].get<bool>()) {
    out << "  an older file version: the library hands it to the legacy stand-in (kv2wav16),\n"
           "  which renders it; its content is not read here.\n";
    return out.str();
  }
  if (s["migrated"].get<bool>()) {
    out << "  (values below as loaded, with the migrations of revisions below "
        << presetio::kCurrentRevision << ")\n";
  }
  if (!s["comment"].get<std::string>().empty()) {
    out << "comment    " << s["comment"].get<std::string>() << "\n";
  }
  const Json& p = s["preset"];
  out << "key        " << s["keyName"].get<std::string>() << " (" << p["key"] << ")   tempo "
      << p["tempo"] << " BPM   passes " << s["passes"] << "   tail " << p["tailTicks"]
      << " ticks\n";
  // The length is optional, because summarize does not set it. A null frames means it could not be
  // told, and lengthNote must then hold the reason as a string.
  if (s.contains("frames")) {
    out << "length     "
        << (s["frames"].is_null() ? "unknown (" + s["lengthNote"].get<std::string>() + ")"
                                  : lengthText(s["frames"].get<int64_t>()))
        << "\n";
  }
  out << "render     ";
  const Json& options = s["renderOptionNames"];
  for (size_t i = 0; i < options.size(); ++i) {
    out << (i == 0 ? "" : ", ") << options[i].get<std::string>();
  }
  // The raw number follows the names, so bits without a name remain visible: 16 prints as "no
  // options (16)".
  out << (options.empty() ? "no options" : "") << " (" << p["renderOptions"] << ")";
  out << "   half rate " << yesNo(p["doubleLength"]) << "   free-running phase "
      << yesNo(p["freeRunPhase"]) << "\n";

  out << "oscillators\n";
  for (size_t i = 0; i < 3; ++i) {
    // Derived facts and stored fields are paired by index, so both arrays must keep the
    // oscillators' order.
    describeOscillator(out, s["oscillators"][i], p["generators"][i]);
  }
  const Json& m = s["modulator"];
  const Json& lfo = p["generators"][3];
  out << "  lfo    ";
  if (!m["on"].get<bool>()) {
    out << "off\n";
  } else {
    // The LFO reuses oscillator fields with other meanings: tune is its period in ticks, and for
    // the random shape detune is the smoothing switch.
    out << m["kind"].get<std::string>() << " (shape " << lfo["shape"] << ")  period " << lfo["tune"]
        << " ticks";
    if (lfo["shape"] == 3) {
      out << "  smooth " << yesNo(lfo["detune"]);
    } else {
      out << "  width " << lfo["width"] << "  octave/upper " << lfo["addOctave"] << "/"
          << lfo["addUpper"];
    }
    out << "\n";
  }

  // Each time is the length of the segment into its level, not a moment:
  // "+250 ticks → 170" says so where "250->170" read as absolute times.
  out << "envelopes (each segment: +ticks it takes → level it reaches)\n";
  for (const Json& e : s["envelopes"]) {
    std::string name = e["name"].get<std::string>();
    // Pads the name so that the first points line up with those on wrapped rows.
    name.resize(11, ' ');
    out << "  " << name;
    if (!e["on"].get<bool>()) {
      out << "off (the amplitude envelope stands in)\n";
      continue;
    }
    int n = 0;
    for (const Json& point : e["breakpoints"]) {
      const int ticks = point[0].get<int>();
      // Six points go on a row: the seventh, with n = 6, starts a new one. A negative time brings
      // its own minus, so only the others get a plus.
      out << (n > 0 && n % 6 == 0 ? "\n             "
              : n > 0             ? "  "
                                  : "")
          << (ticks < 0 ? "" : "+") << ticks << " ticks → " << point[1];
      ++n;
    }
    out << "\n";
  }

  const Json& f = p["filter"];
  out << "filter     ";
  if (!s["filter"]["on"].get<bool>()) {
    out << "off (mode " << p["filterMode"] << ")\n";
  } else {
    out << "cutoff " << f["cutoff"] << "  resonance " << f["resonance"] << "  env depth "
        << f["envDepth"] << "  lfo depth " << f["lfoDepth"]
        << (f["envOverridesLfo"] != 0 ? " (env overrides lfo)" : "") << "\n"
        << "           low/band/high " << f["lowLevel"] << "/" << f["bandLevel"] << "/"
        << f["highLevel"] << "  output " << f["outputLevel"] << " %  drive " << f["drive"]
        << "  two-stage " << yesNo(f["twoStage"]) << "  saturate " << yesNo(f["saturate"])
        << "  slew " << f["slew"]
        << (s["filter"]["postSmoother"].get<bool>() ? "  + post smoother" : "") << "\n";
  }

  const Json& x = p["effects"];
  // A bypass is only announced; the stored effect settings are still listed after it.
  out << "effects    " << (x["fxBypass"] != 0 ? "bypassed  " : "") << "wet " << x["fxMix"]
      << " %  echo " << x["fxDelay"] << " ticks, feedback " << x["fxFeedback"]
      << " %  chorus depth " << x["fxDepth"] << " %  spread " << x["fxSpread"] << " %  period "
      << x["fxPeriod"] << " ticks\n"
      << "           " << s["effectsFilter"].get<std::string>() << " filter: mix "
      << x["fxFilterMix"] << " %  resonance " << x["fxResonance"] << "  frequency "
      << x["fxFrequency"] << "  sweep range " << x["fxSweepRange"]
      << (x["fxNotch"] != 0 ? "  notch" : "") << (x["fxPanSweep"] != 0 ? "  auto-pan" : "")
      << (x["fxEchoPan"] != 0 ? "  echo-pan" : "") << (x["fxInvert"] != 0 ? "  inverted wet" : "")
      << "\n"
      << "           output gain " << p["outputGain"] << " %  smoothing " << p["smoothing"] << "\n";

  const Json& q = s["sequence"];
  out << "sequence   ";
  if (!q["on"].get<bool>()) {
    out << "off: one note at the key\n";
    return out.str();
  }
  const int bars = q["bars"].get<int>();
  out << bars << (bars == 1 ? " bar" : " bars") << ", " << q["steps"].size()
      << " notes   accent level " << p["accentLevel"] << "  accent cutoff " << p["accentCutoff"]
      << "   retrigger amp/filter env " << yesNo(p["retriggerAmpEnv"]) << "/"
      << yesNo(p["retriggerFilterEnv"]) << "\n";
  out << "           (~ tied to the next note, / glides into it, ! accent)\n";
  // Bars were counted from the last note, so every step fits: a last note on step 17 gives 2 bars
  // and 32 places, and lands at index 16.
  std::vector<Json> grid(static_cast<size_t>(bars * kStepsPerBar));
  for (const Json& step : q["steps"]) {
    grid[static_cast<size_t>(step["step"].get<int>() - 1)] = step;
  }
  std::string head = "      ";
  for (int c = 1; c <= kStepsPerBar; ++c) {
    std::string number = std::to_string(c);
    // Columns are six wide to match the cells below; the last number is left unpadded so that the
    // heading has no trailing spaces.
    number.resize(c < kStepsPerBar ? 6 : number.size(), ' ');
    head += number;
  }
  out << head << "\n";
  for (int b = 0; b < bars; ++b) {
    std::string row = "bar " + std::to_string(b + 1);
    // At most 8 bars exist, so "bar 8" and one space fill the six columns of the heading's indent.
    row.resize(6, ' ');
    for (int c = 0; c < kStepsPerBar; ++c) {
      std::string cell = stepCell(grid[static_cast<size_t>(b * kStepsPerBar + c)]);
      // A cell of six characters or more still gets one space, which keeps it apart from the next
      // at the cost of shifting the rest of the row.
      row += cell + std::string(cell.size() < 6 ? 6 - cell.size() : 1, ' ');
    }
    while (!row.empty() && row.back() == ' ') {
      row.pop_back();
    }
    out << row << "\n";
  }
  return out.str();
}

}  // namespace kv::tool
