# The man pages sfun(1) and netsim(1), made at build time from the tools'
# own --help by help2man, and docs/ with them in an installation.
find_program(CAPFRONT_HELP2MAN help2man REQUIRED)
set(capfront_man_dir "${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_MANDIR}/man1")
set(capfront_man_pages "")
foreach(tool_and_name "sfun|run signal-chain block plug-ins and block diagrams"
                      "netsim|inspect circuit component plug-ins and simulate netlists")
  string(REPLACE "|" ";" parts "${tool_and_name}")
  list(GET parts 0 tool)
  list(GET parts 1 what)
  if(TARGET ${tool})
    add_custom_command(OUTPUT "${capfront_man_dir}/${tool}.1"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${capfront_man_dir}"
      COMMAND sh "${CMAKE_SOURCE_DIR}/scripts/man_page.sh" "$<TARGET_FILE:${tool}>" "${capfront_man_dir}/${tool}.1" "${what}"
      DEPENDS ${tool} "${CMAKE_SOURCE_DIR}/scripts/man_page.sh"
      COMMENT "Making the man page ${tool}(1)"
      VERBATIM)
    list(APPEND capfront_man_pages "${capfront_man_dir}/${tool}.1")
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${capfront_man_pages})
install(FILES ${capfront_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
