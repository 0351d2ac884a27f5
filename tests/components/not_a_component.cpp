// A library with a mexFunction that is no component: it does not link ne_mli.
extern "C" __attribute__((visibility("default"))) void mexFunction(void* record) { static_cast<char*>(record)[0] = 1; }
