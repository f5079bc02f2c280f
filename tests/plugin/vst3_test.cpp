// The VST3 build, from the same source: its module loads and its factory
// lists the instrument. (Playing it is tested through CLAP and LV2.)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <travesty/factory.h>

#include <string>

namespace {

TEST(PluginVst3, TheModuleListsTheInstrument) {
  void* module = dlopen(KV2WAV_VST3_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Entry = bool (*)(void*);
  using Factory = const void* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(module, "ModuleEntry"));
  const auto exit = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit"));
  const auto factoryOf = reinterpret_cast<Factory>(dlsym(module, "GetPluginFactory"));
  ASSERT_TRUE(entry != nullptr && exit != nullptr && factoryOf != nullptr);
  ASSERT_TRUE(entry(module));
  auto** factory = static_cast<v3_plugin_factory**>(const_cast<void*>(factoryOf()));
  ASSERT_NE(factory, nullptr);
  const int32_t classes = v3_cpp_obj(factory)->num_classes(factory);
  ASSERT_GE(classes, 1);
  bool instrument = false;
  for (int32_t i = 0; i < classes; ++i) {
    v3_class_info info{};
    ASSERT_EQ(v3_cpp_obj(factory)->get_class_info(factory, i, &info), V3_OK);
    instrument |= std::string(info.name) == "kv2wav";
  }
  EXPECT_TRUE(instrument);
  v3_cpp_obj_unref(factory);
  EXPECT_TRUE(exit());
  dlclose(module);
}

}  // namespace
