/*
 * Maps envelope data and step numbers to positions in the window, and mouse positions back to
 * points, cells and values. The Curve constructor fixes the scale that timeAfter later uses for
 * drags, and cellAt searches the boxes stepCell returns. playingStep is separate timing
 * arithmetic.
 */
#include "panels.h"

#include <algorithm>
#include <cmath>

namespace kv2wav::editor {

namespace {

constexpr float kCurvePad = 6;
constexpr float kReach = 8;
constexpr float kMarkWidth = 14;
constexpr float kBarTitle = 44;
constexpr float kGridTop = 20;
constexpr float kRowHeight = 22;

}  // namespace

Box curveBox(int envelope) {
  return {800, 58 + 64 * static_cast<float>(envelope), 304, 58};
}

Curve::Curve(const Box& box, const int16_t* times, const int16_t* levels) : box_(box) {
  int last = -1;
  for (int k = 0; k < kPoints; ++k) {
    if ((levels[k] & 0xff) != 0) {
      last = k;
    }
  }
  // last is an index, so last + 2 counts the points through the one after it: last 3 gives 5
  // points. With no level set, one point remains.
  const int count = last < 0 ? 1 : std::min(kPoints, last + 2);
  double total = 0;
  for (int k = 0; k < count; ++k) {
    total += std::max<int16_t>(times[k], 0);
  }
  // The factor 1.15 ends the curve at about 87% of the inner width, leaving room to its right; the
  // floor of 1 keeps the scale above zero when all times are 0.
  ticksPerPixel_ =
      static_cast<float>(std::max(total, 1.0) * 1.15 / static_cast<double>(box.w - 2 * kCurvePad));
  double at = 0;
  for (int k = 0; k < count; ++k) {
    at += std::max<int16_t>(times[k], 0);
    const float level = static_cast<float>(levels[k] & 0xff) / 255;
    points_.push_back({box.x + kCurvePad + static_cast<float>(at) / ticksPerPixel_,
                       box.y + box.h - kCurvePad - level * (box.h - 2 * kCurvePad)});
  }
}

int Curve::pointAt(float x, float y) const {
  int best = -1;
  float nearest = kReach;
  for (size_t k = 0; k < points_.size(); ++k) {
    const float d = std::hypot(points_[k].x - x, points_[k].y - y);
    if (d < nearest) {
      nearest = d;
      best = static_cast<int>(k);
    }
  }
  return best;
}

int32_t Curve::timeAfter(int32_t time, float dx) const {
  return static_cast<int32_t>(std::lround(static_cast<float>(time) + dx * ticksPerPixel_));
}

// Screen y grows downward, so dragging up raises the level. In a box 58 high, 46 pixels span 255
// levels: 10 up from 100 gives 155. The result is not limited to 0..255.
int32_t Curve::levelAfter(int32_t level, float dy) const {
  return static_cast<int32_t>(
      std::lround(static_cast<float>(level) - dy * 255 / (box_.h - 2 * kCurvePad)));
}

Box stepCell(int step) {
  const float across = (kPattern.w - kBarTitle - 8) / kStepsPerBar;
  return {kPattern.x + kBarTitle + across * static_cast<float>(step % kStepsPerBar),
          kPattern.y + kGridTop + kRowHeight * static_cast<float>(step / kStepsPerBar), across - 2,
          kRowHeight - 2};
}

CellHit cellAt(float x, float y) {
  for (int s = 0; s < kSteps; ++s) {
    const Box b = stepCell(s);
    if (b.contains(x, y)) {
      const float right = b.x + b.w - x;
      return {s, right <= kMarkWidth       ? CellPart::accent
                 : right <= 2 * kMarkWidth ? CellPart::slide
                                           : CellPart::note};
    }
  }
  // Cells are 2 smaller than their spacing, so the gaps between them also end here.
  return {};
}

int playingStep(int64_t frames, int32_t tempo, bool halfSpeed, const int16_t* notes) {
  if (frames < 0 || tempo <= 0) {
    return -1;
  }
  int last = 0;
  for (int s = 0; s < kSteps; ++s) {
    if (notes[s] >= 0) {
      last = s;
    }
  }
  const int bars = last / kStepsPerBar + 1;
  // A tick is 1 ms at 120 beats a minute; a bar is 2000 ticks.
  const double perTick = 44100.0 * 120 / 1000 / tempo;
  // At tempo 120 a bar is 88200 frames; in a one-bar pattern frame 100000 is 11800 into it, giving
  // step 2.
  const int64_t bar = static_cast<int64_t>(perTick * 2000) * (halfSpeed ? 2 : 1);
  const int64_t into = frames % (bar * bars);
  return static_cast<int>(static_cast<double>(into) * kStepsPerBar / static_cast<double>(bar));
}

}  // namespace kv2wav::editor
