// A bare SimStruct driven by the test itself, to see exactly what a block
// plug-in declares and changes, with no block host in between.
#pragma once

#include "mx_array.h"
#include "plugin_library.h"
#include "simstruc.h"

#include <cstdint>
#include <string>
#include <vector>

namespace capfront::test {

// The object is both the block's record and its host. S keeps this object's address and pointers
// into its vectors, so it must stay where it was constructed while the plug-in uses it.
struct raw_block {
  // `layout` stands for the version of the record another host would pass.
  explicit raw_block(const std::string& name, const std::string& loaded_as = "",
                     uint32_T layout = SS_LAYOUT_VERSION)
      : library(plugin_library::open(name, std::vector<std::filesystem::path>{CAPFRONT_BUILD_PLUGIN_DIR}, block_plugins)) {
    ssInitializeLayoutHead(&S);
    // Set after the head is initialised and before the entry point runs, so the plug-in meets the
    // chosen version on its first call.
    S.layoutVersion = layout;
    static const ssHostOps ops = {&raw_block::inputs, &raw_block::outputs};
    S.host = &ops;
    S.hostData = this;
    // The record's address travels as a number in a 1 by 1 uint64 array, the first of two
    // arguments; the second is the block's file name.
    blocks::mx_ptr handle(mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL));
    *static_cast<uint64_t*>(mxGetData(handle.get())) = reinterpret_cast<uintptr_t>(&S);
    auto file_name = blocks::make_string(loaded_as.empty() ? name : loaded_as);
    const mxArray* prhs[2] = {handle.get(), file_name.get()};
    using entry_fn = void (*)(int, mxArray*[], int, const mxArray*[]);
    reinterpret_cast<entry_fn>(library.entry_point())(0, nullptr, 2, prhs);
  }

  void set_parameters(std::vector<blocks::mx_ptr> given) {
    // Replacing params releases the previous arrays, so the views and the pointer in S are rebuilt
    // on each call.
    params = std::move(given);
    views.clear();
    for (auto& p : params) views.push_back(p.get());
    S.sfcnParamsCount = int_T(views.size());
    S.sfcnParams = views.data();
  }

  static int_T inputs(SimStruct* S, int_T n) {
    auto* self = static_cast<raw_block*>(S->hostData);
    // Assigning fresh ports clears what an earlier call had set, and may move the storage, hence
    // the new pointer in S.
    self->in.assign(size_t(n), ssInputPort{});
    S->numInputPorts = n;
    S->inputPorts = self->in.data();
    return 1;
  }
  static int_T outputs(SimStruct* S, int_T n) {
    auto* self = static_cast<raw_block*>(S->hostData);
    self->out.assign(size_t(n), ssOutputPort{});
    S->numOutputPorts = n;
    S->outputPorts = self->out.data();
    return 1;
  }

  // Declared first and so destroyed last: the plug-in stays loaded until the other members are
  // gone.
  plugin_library library;
  std::vector<blocks::mx_ptr> params;
  std::vector<const mxArray*> views;
  std::vector<ssInputPort> in;
  std::vector<ssOutputPort> out;
  SimStruct S{};
};

}  // namespace capfront::test
