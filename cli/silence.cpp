/*
 * Gathers the reasons a preset would render silence and joins them into one line.
 */
#include "silence.h"

namespace kv::tool {

std::string silenceWarning(const std::string& path, bool legacy) {
  std::vector<std::string> reasons;
  if (legacy) {
    reasons.push_back("older file version, handled by the legacy library");
  } else {
    Preset p;
    // A file that does not load adds no reason, so the result stays empty.
    if (p.loadFromFile(path.c_str()) == kLoadOk) {
      reasons = silenceReasons(p);
    }
  }
  std::string text;
  for (const std::string& r : reasons) {
    text += (text.empty() ? "renders silence: " : "; ") + r;
  }
  return text;
}

}  // namespace kv::tool
