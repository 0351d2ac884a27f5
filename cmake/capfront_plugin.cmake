# A plug-in is a shared library named exactly after the block or component,
# with the MEX extension, exporting mexFunction and nothing else.
function(capfront_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBRARIES")
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".mexa64"
    OUTPUT_NAME ${name}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${CAPFRONT_PLUGIN_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  install(TARGETS ${name} LIBRARY DESTINATION ${CAPFRONT_INSTALL_PLUGIN_DIR})
  set_property(GLOBAL APPEND PROPERTY CAPFRONT_PLUGINS ${name})
endfunction()

# Tests and tools find the plug-ins of this build through this definition.
function(capfront_use_plugin_dir target)
  target_compile_definitions(${target} PRIVATE
    CAPFRONT_BUILD_PLUGIN_DIR="${CAPFRONT_PLUGIN_DIR}")
endfunction()
