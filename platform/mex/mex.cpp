// mexPrintf and the host's choice of where printed text goes.
#include "mex.h"
#include "mex_host.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// Per thread: each thread runs its own block instances, and routes their
// text to its own sink.
thread_local mex_print_sink current_sink = nullptr;
thread_local void* current_context = nullptr;

}  // namespace

extern "C" {

int mexPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return length;
  }
  std::string text;
  try {
    text.resize(size_t(length) + 1);
  } catch (...) {
    // No memory for the text: the plug-in goes on without it.
    va_end(again);
    return -1;
  }
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(size_t(length));
  if (current_sink)
    current_sink(current_context, text.c_str());
  else
    std::fputs(text.c_str(), stdout);
  return length;
}

void mex_set_print_sink(mex_print_sink sink, void* context, mex_print_sink* previous_sink, void** previous_context) {
  if (previous_sink) *previous_sink = current_sink;
  if (previous_context) *previous_context = current_context;
  current_sink = sink;
  current_context = context;
}

}  // extern "C"
