// `render --manifest`: the provenance record of every render, one JSON line
// per preset (JSON Lines), for datasets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "output_file.h"
#include "render.h"

namespace kv::tool {

// The record of one render as a line of JSON: the input's SHA-256, what the
// library was asked and answered, the processing options as they took
// effect (the format the -o name chose, the MIDI channel read), the
// versions, the measurements of the library's buffer (`pcmSha256`) and the
// file written: enough to make the file again.
std::string manifestRecord(const RenderSettings& settings, const std::string& preset,
                           const std::string& output, AudioFormat format, const PresetInput& input,
                           const kv2wav::RenderView& render, const std::vector<uint8_t>& written);

// The lines in the order of the presets. Throws OutputError.
void writeManifest(const OutputTarget& target, const std::map<size_t, std::string>& records);

}  // namespace kv::tool
