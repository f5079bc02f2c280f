// What DPF's LV2 and VST3 wrappers build around the instrument.
#pragma once

#define DISTRHO_PLUGIN_NAME "kv2wav"
#define DISTRHO_PLUGIN_URI "urn:kv2wav:instrument"
#define DISTRHO_PLUGIN_CLAP_ID "org.kv2wav.instrument"

#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_UI_USE_NANOVG 1
#define DISTRHO_UI_USER_RESIZABLE 1
#define DISTRHO_UI_FILE_BROWSER 1
#define DISTRHO_UI_DEFAULT_WIDTH 1120
#define DISTRHO_UI_DEFAULT_HEIGHT 700
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 1
#define DISTRHO_PLUGIN_NUM_INPUTS 0
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_WANT_TIMEPOS 1
// The editor reads the instance's preset, pattern position and output.
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS 1
// An edited pattern goes from the editor to the instrument as a state of about 9 KB in base64:
// the LV2 hosts' event buffers must hold it.
#define DISTRHO_PLUGIN_MINIMUM_BUFFER_SIZE 16384
#define DISTRHO_PLUGIN_WANT_LATENCY 1
#define DISTRHO_PLUGIN_LV2_CATEGORY "lv2:InstrumentPlugin"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Synth|Stereo"
