// The options of what each render is asked, which `render` and `measure`
// share: --key, --tempo, --single-note, the steps (--midi, --notes), --set
// and --max-seconds.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "notes_options.h"
#include "overrides.h"
#include "render_extras.h"

namespace kv::tool {

class RequestOptions {
 public:
  // Adds them to the command, bound to this object.
  void addTo(CLI::App& command);

  // The --set fields, each tried on a fresh record. InputError is a usage
  // mistake.
  std::vector<FieldSetting> checkedSettings() const;

  // The key, tempo, single note, steps and longest render into `request`,
  // whose extras keep their settings. InputError when the steps cannot be
  // read.
  void fill(RequestSettings& request) const;

 private:
  std::string key_;
  int tempo_ = -1;
  bool singleNote_ = false;
  NotesOptions notes_;
  std::vector<std::string> sets_;
  std::optional<double> maxSeconds_;
};

// --key (a note number or name, as text) and --tempo, which `play` takes
// too.
void addKeyAndTempo(CLI::App& command, std::string& key, int& tempo);

}  // namespace kv::tool
