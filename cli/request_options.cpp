/*
 * Registers the options that render and measure share, then copies what was parsed into a
 * RequestSettings. The parser writes through the references given in addTo, so the object must
 * stay in place until parsing is done.
 */
#include "request_options.h"

#include "presetio/keys.h"

namespace kv::tool {

void addKeyAndTempo(CLI::App& command, std::string& key, int& tempo) {
  command.add_option("--key", key, "Key to play at: 0 (C0) to 108 (C9), or a name such as F#2")
      ->check(
          [](const std::string& text) {
            return presetio::parseKey(text) ? std::string() : presetio::keyRefusal(text);
          },
          "KEY");
  command.add_option("--tempo", tempo, "Tempo in beats per minute")->check(CLI::Range(1, 32767));
}

void RequestOptions::addTo(CLI::App& command) {
  addKeyAndTempo(command, key_, tempo_);
  command.add_flag("--single-note", singleNote_,
                   "Play one note at the key even if the preset has a sequence");
  addNotesOptions(command, notes_);
  command
      .add_option("--max-seconds", maxSeconds_,
                  "Refuse, before rendering, a render longer than this")
      ->check(CLI::Range(0.001, 1e7));
  // Each --set takes one value; otherwise a vector option would also take the plain arguments
  // after it, such as a preset path.
  command.add_option("--set", sets_, "FIELD=VALUE: a field by its JSON path (repeatable)")
      ->allow_extra_args(false);
}

std::vector<FieldSetting> RequestOptions::checkedSettings() const {
  return kv::tool::checkedSettings(sets_, true);
}

void RequestOptions::fill(RequestSettings& request) const {
  if (notes_.given()) {
    request.extras.notes = notes_;
    request.extras.steps = prepareSteps(notes_);
  }
  if (!key_.empty()) {
    // The check in addKeyAndTempo has refused unreadable text by now, so the dereference has a
    // value.
    request.key = *presetio::parseKey(key_);
  }
  request.tempo = tempo_;
  request.singleNote = singleNote_;
  request.extras.maxSeconds = maxSeconds_;
}

}  // namespace kv::tool
