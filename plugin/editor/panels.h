// The editor's drawn panels besides the knobs, in the logical window of
// editor_layout.h: the header's buttons, the envelopes' curves, the output
// scope and the step pattern's grid, with the arithmetic of their mouse editing, kept apart
// from drawing so that tests can check it.
#pragma once

#include <cstdint>
#include <vector>

#include "editor_layout.h"

namespace kv2wav::editor {

// The header's buttons.
constexpr Box kOpenButton{840, 6, 132, 24};
constexpr Box kSaveButton{980, 6, 132, 24};

// The curve of envelope e (0 amplitude, 1 pitch, 2 filter) beside its knobs.
Box curveBox(int envelope);
constexpr Box kScope{800, 268, 312, 140};
constexpr Box kPattern{8, 412, 1104, 196};

// An envelope's breakpoints as the engine plays them: up to the one after the
// last non-zero level. Point k lies at the sum of the times up to k.
struct CurvePoint {
  float x, y;
};
class Curve {
 public:
  static constexpr int kPoints = 300;
  Curve() = default;
  // times and levels as stored, kPoints each.
  Curve(const Box& box, const int16_t* times, const int16_t* levels);
  const std::vector<CurvePoint>& points() const { return points_; }
  // The point within reach of (x, y), or -1.
  int pointAt(float x, float y) const;
  // A point dragged by (dx, dy) from its time and level: the new ones.
  int32_t timeAfter(int32_t time, float dx) const;
  int32_t levelAfter(int32_t level, float dy) const;

 private:
  Box box_{0, 0, 0, 0};
  float ticksPerPixel_ = 1;
  std::vector<CurvePoint> points_;
};

// The grid: a row per bar, a cell per step; each cell a note area, then a
// slide mark (cycles none, tie, slide) and an accent mark.
constexpr int kSteps = 128;
constexpr int kStepsPerBar = 16;
Box stepCell(int step);
enum class CellPart { none, note, slide, accent };
struct CellHit {
  int step = -1;
  CellPart part = CellPart::none;
};
CellHit cellAt(float x, float y);

// The step playing after frames of the pattern at 44,100 Hz, for a preset of
// this tempo, half speed or not, and notes: the pattern is as many bars as
// reach its last note (one without notes is a bar).
int playingStep(int64_t frames, int32_t tempo, bool halfSpeed, const int16_t* notes);

}  // namespace kv2wav::editor
