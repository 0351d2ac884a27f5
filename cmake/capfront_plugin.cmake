# A plug-in is a shared library named exactly after the block or component,
# with the MEX extension, exporting mexFunction and nothing else.
function(capfront_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBRARIES")
  capfront_plugin_library(${name} "${CAPFRONT_PLUGIN_DIR}" SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES})
  set_target_properties(${name} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${name} LIBRARY DESTINATION ${CAPFRONT_INSTALL_PLUGIN_DIR})
  set_property(GLOBAL APPEND PROPERTY CAPFRONT_PLUGINS ${name})
endfunction()

# The library of a plug-in, built into `folder`; test fixtures use it alone,
# so that they are built as the real plug-ins are but never installed.
function(capfront_plugin_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "SOURCES;LIBRARIES")
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".mexa64"
    OUTPUT_NAME ${name}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${folder}"
    INSTALL_RPATH "$ORIGIN/..")
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  # clang puts the sanitizer runtime of a fuzz build in the program alone,
  # so a plug-in there is left to find it when it is loaded.
  if(NOT CAPFRONT_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Adds each area folder of the tree; one that is missing stops the configure
# step instead of leaving part of the build out unnoticed.
function(capfront_add_areas)
  foreach(area ${ARGN})
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${area}/CMakeLists.txt")
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${area}/CMakeLists.txt is missing")
    endif()
    add_subdirectory(${area})
  endforeach()
endfunction()

# Tests and tools find the plug-ins of this build through this definition.
function(capfront_use_plugin_dir target)
  target_compile_definitions(${target} PRIVATE
    CAPFRONT_BUILD_PLUGIN_DIR="${CAPFRONT_PLUGIN_DIR}")
endfunction()

# The tools and our platform libraries where an installation has them
# (bin/, the private library folder), built with their installed run paths:
# nothing is rewritten at install time, so no entry is left empty as padding.
function(capfront_build_as_installed)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "" "TOOLS;LIBRARIES")
  foreach(target ${ARG_TOOLS} ${ARG_LIBRARIES})
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
    endif()
  endforeach()
  foreach(target ${ARG_LIBRARIES})
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${CAPFRONT_INSTALL_LIB_DIR}")
    endif()
  endforeach()
endfunction()
