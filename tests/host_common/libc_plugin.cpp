// The smallest plug-in of a family whose members link the C library: a real
// shared library to cut short in the loader's tests.
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) void mexFunction(int* process) { *process = int(getpid()); }
