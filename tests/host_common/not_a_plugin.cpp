// Defines one plain C function and no mexFunction entry point.
extern "C" int not_a_plugin_marker() { return 42; }
