#include "api/render_driver.h"

namespace kv {

// The synthesis engine lands later; until then nothing is rendered.
int runRenderDriver(PresetHandle&, RenderRequest&) {
  return 0;
}

}  // namespace kv
