// Shaped like a component plug-in: a mexFunction taking a registration record.
extern "C" __attribute__((visibility("default"))) void mexFunction(void** record) { record[2] = nullptr; }
