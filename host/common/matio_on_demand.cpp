// The five matio calls the MAT-file writer makes, each passed on to matio
// opened on the first call. matio brings HDF5 and through it some thirty
// libraries (curl, TLS, Kerberos, LDAP): loaded at start-up they cost every
// run of a tool several milliseconds, although few runs write a MAT-file.
#include "table_writers.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <matio.h>

namespace {

struct matio_calls {
  decltype(&Mat_CreateVer) create;
  decltype(&Mat_Close) close;
  decltype(&Mat_VarCreate) create_variable;
  decltype(&Mat_VarFree) free_variable;
  decltype(&Mat_VarWrite) write_variable;
};

template <class F>
F symbol(void* library, const char* name) {
  void* found = dlsym(library, name);
  if (!found) throw capfront::output::output_error(fmt::format("matio ({}) has no '{}'", CAPFRONT_MATIO_SONAME, name));
  return reinterpret_cast<F>(found);
}

const matio_calls& matio() {
  static const matio_calls calls = [] {
    void* library = dlopen(CAPFRONT_MATIO_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library)
      throw capfront::output::output_error(fmt::format("cannot write a MAT-file: matio cannot be loaded: {}", dlerror()));
    return matio_calls{symbol<decltype(&Mat_CreateVer)>(library, "Mat_CreateVer"),
                       symbol<decltype(&Mat_Close)>(library, "Mat_Close"),
                       symbol<decltype(&Mat_VarCreate)>(library, "Mat_VarCreate"),
                       symbol<decltype(&Mat_VarFree)>(library, "Mat_VarFree"),
                       symbol<decltype(&Mat_VarWrite)>(library, "Mat_VarWrite")};
  }();
  return calls;
}

}  // namespace

extern "C" {

mat_t* Mat_CreateVer(const char* name, const char* header, enum mat_ft version) {
  return matio().create(name, header, version);
}

int Mat_Close(mat_t* mat) { return matio().close(mat); }

matvar_t* Mat_VarCreate(const char* name, enum matio_classes class_type, enum matio_types data_type, int rank,
                        size_t* dims, void* data, int opt) {
  return matio().create_variable(name, class_type, data_type, rank, dims, data, opt);
}

void Mat_VarFree(matvar_t* variable) { matio().free_variable(variable); }

int Mat_VarWrite(mat_t* mat, matvar_t* variable, enum matio_compression compress) {
  return matio().write_variable(mat, variable, compress);
}
}
