// What an editor window reaches of its plugin instance: the instrument, to
// read its values and preset and load an edited one, and the output ring,
// for the scope. Each module that holds an editor defines editorLink for
// the instance pointer its format gives the editor (DPF's Plugin for LV2 and
// VST3, the link itself for CLAP).
#pragma once

#include "instrument.h"
#include "output_ring.h"

namespace kv2wav::plugin {

struct EditorLink {
  Instrument* instrument;
  const OutputRing* output;
};

EditorLink editorLink(void* instance);

}  // namespace kv2wav::plugin
