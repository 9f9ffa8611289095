// A stand-in vendor plugin: a real x86-64 shared object that the plugin
// checks accept. It is only ever inspected, never loaded.
extern "C" int zemtar_fake_upscaler_plugin() { return 1; }
