// The instrument in DPF's LV2 and VST3 wrappers, whose editor reaches the
// instance directly (DPF's direct access, LV2's instance-access) through
// its link (editor_link.h).
#pragma once

#include <memory>
#include <string>

#include "DistrhoPlugin.hpp"
#include "editor_link.h"
#include "instrument.h"
#include "output_ring.h"
#include "rate_converter.h"

START_NAMESPACE_DISTRHO

class Kv2wavPlugin : public Plugin {
 public:
  Kv2wavPlugin();

  // Hands the editor plain pointers into this instance: the instrument, and the ring that run()
  // fills. Both stay the plugin's, so a link must not be used after the plugin is destroyed.
  kv2wav::plugin::EditorLink link() { return {instrument_.get(), &output_}; }

 protected:
  const char* getLabel() const override { return "kv2wav"; }
  const char* getDescription() const override;
  const char* getMaker() const override { return "kv2wav"; }
  const char* getLicense() const override { return "ISC"; }
  uint32_t getVersion() const override { return d_version(1, 0, 0); }
  int64_t getUniqueId() const override { return d_cconst('k', 'v', '2', 'w'); }

  void initAudioPort(bool input, uint32_t index, AudioPort& port) override;
  void initParameter(uint32_t index, Parameter& parameter) override;
  void initState(uint32_t index, State& state) override;
  float getParameterValue(uint32_t index) const override;
  void setParameterValue(uint32_t index, float value) override;
  String getState(const char* key) const override;
  void setState(const char* key, const char* value) override;
  void activate() override;
  void deactivate() override;
  void run(const float**, float** outputs, uint32_t frames, const MidiEvent* midi,
           uint32_t midiCount) override;

 private:
  // Made in the constructor and kept through activate and deactivate, so values and state can be
  // set while there is no player_.
  std::unique_ptr<kv2wav::plugin::Instrument> instrument_;
  std::unique_ptr<kv2wav::plugin::RateConverter> player_;  // while active
  // run() writes a block here after the player has ended it; a block without a player is silenced
  // and returns before the write.
  kv2wav::plugin::OutputRing output_;
  // The last path that setState loaded; a refused file leaves it as it was.
  std::string file_;
};

END_NAMESPACE_DISTRHO
