# Installs the "desktop" component of the build in BUILD_DIR under PREFIX and runs VALIDATE
# (desktop-file-validate) on the installed ENTRY; any complaint it ends with fails the test.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component desktop --prefix "${PREFIX}"
  RESULT_VARIABLE installed OUTPUT_VARIABLE install_output ERROR_VARIABLE install_output)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "installing the desktop component failed:\n${install_output}")
endif()
if(NOT EXISTS "${PREFIX}/${ENTRY}")
  message(FATAL_ERROR "no desktop entry was installed at ${PREFIX}/${ENTRY}")
endif()
execute_process(
  COMMAND "${VALIDATE}" "${PREFIX}/${ENTRY}"
  RESULT_VARIABLE valid OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT valid EQUAL 0)
  message(FATAL_ERROR "the installed desktop entry does not validate (${valid}):\n${report}")
endif()
message(STATUS "${PREFIX}/${ENTRY} validates\n${report}")
