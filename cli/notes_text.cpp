/*
 * Turns typed step text into a StepGrid. cellsOfLine cuts a line into cells, and parseStepCells
 * places them with a step counter that runs on across lines, so line breaks carry no meaning. A
 * bar label moves the counter forward; notes and rests advance it by one. Input that does not fit
 * raises InputError.
 */
#include <sstream>

#include "names.h"
#include "notes.h"

namespace kv::tool {

namespace {

bool isNumber(const std::string& token) {
  return !token.empty() && token.find_first_not_of("0123456789") == std::string::npos;
}

// A row label, "bar N", is kept as the cell "bar N".
std::vector<std::string> cellsOfLine(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> tokens;
  for (std::string t; in >> t;) {
    // Only the first character is tested, so "F#3" stays a note while "# intro" ends the line.
    if (t[0] == '#') {
      break;
    }
    tokens.push_back(t);
  }
  // `info` heads its grid with the step numbers and each row with "bar N".
  bool numbersOnly = !tokens.empty();
  for (const std::string& t : tokens) {
    numbersOnly = numbersOnly && isNumber(t);
  }
  if (numbersOnly) {
    return {};
  }
  std::vector<std::string> cells;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "bar" && i + 1 < tokens.size() && isNumber(tokens[i + 1])) {
      cells.push_back("bar " + tokens[++i]);
    } else if (tokens[i] != "|") {
      cells.push_back(tokens[i]);
    }
  }
  return cells;
}

}  // namespace

StepGrid parseStepCells(const std::string& text) {
  StepGrid grid;
  std::istringstream lines(text);
  int step = 0;
  for (std::string line; std::getline(lines, line);) {
    for (const std::string& cell : cellsOfLine(line)) {
      const std::string where = "cell " + std::to_string(step + 1) + " (\"" + cell + "\")";
      if (cell.rfind("bar ", 0) == 0) {
        const std::string number = cell.substr(4);
        // Two or more digits skip std::stoi, which throws on a number too long for int; kSteps
        // then fails the range check below.
        const int bar = number.size() > 1 ? kSteps : std::stoi(number);
        if (bar < 1 || bar > kSteps / kStepsPerBar) {
          throw presetio::InputError("\"" + cell + "\": the step list holds bars 1 to 8");
        }
        // A label may jump ahead but not back: with 16 steps a bar, "bar 3" after 20 steps moves
        // to step 32, after 40 it is refused.
        if (step > (bar - 1) * kStepsPerBar) {
          throw presetio::InputError(
              "\"" + cell + "\" starts at step " + std::to_string((bar - 1) * kStepsPerBar + 1) +
              ", but the cells before it fill " + std::to_string(step) + " steps");
        }
        step = (bar - 1) * kStepsPerBar;
        continue;
      }
      // Checked before rests and notes alike, so the grid writes below stay inside kSteps.
      if (step == kSteps) {
        throw presetio::InputError(where + ": the step list holds 128 steps (8 bars)");
      }
      if (cell == ".") {
        ++step;
        continue;
      }
      size_t end = cell.size();
      bool accent = false;
      int16_t slide = 0;
      // Marks come off the end in either order: "C3/!" gives accent, then slide 2, and leaves
      // "C3".
      while (end > 0 && (cell[end - 1] == '!' || cell[end - 1] == '~' || cell[end - 1] == '/')) {
        const char mark = cell[--end];
        if (mark == '!') {
          if (accent) {
            throw presetio::InputError(where + ": '!' twice");
          }
          accent = true;
        } else {
          if (slide != 0) {
            throw presetio::InputError(where + ": one of '~' and '/' at most");
          }
          slide = mark == '/' ? 2 : 1;
        }
      }
      const int note = presetio::noteNumber(cell.substr(0, end));
      if (note < 0) {
        throw presetio::InputError(
            where +
            " is neither a note (a name such as C2, F#3 or Eb1, with marks ~ / !) "
            "nor a rest (.)");
      }
      grid.notes[step] = static_cast<int16_t>(note);
      grid.slide[step] = slide;
      grid.accent[step] = accent ? 1 : 0;
      ++step;
    }
  }
  // Rests count as steps, so "." alone passes; text of comments or number rows alone ends here.
  if (step == 0) {
    throw presetio::InputError("no steps: give cells such as \"C2 . C3/ D#3!\"");
  }
  return grid;
}

}  // namespace kv::tool
