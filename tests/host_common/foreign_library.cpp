// A library that exports mexFunction but links none of our platform
// libraries, and whose constructor announces itself and ends the process:
// a host that refuses it before opening it never sees either.
#include <unistd.h>

__attribute__((constructor)) static void announce() {
  static const char text[] = "foreign constructor ran\n";
  (void)!write(1, text, sizeof text - 1);
  _exit(99);
}

extern "C" __attribute__((visibility("default"))) void mexFunction(void* record) { static_cast<char*>(record)[0] = 1; }
