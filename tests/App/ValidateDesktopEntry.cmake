# Installs the "program" and "desktop" components of the build in BUILD_DIR under PREFIX and runs
# VALIDATE (desktop-file-validate) on the installed ENTRY; any complaint it ends with fails the
# test, and so does an Exec that is not the full path of the installed program: a session whose
# PATH lacks the prefix's bin must still start it from the entry.
file(REMOVE_RECURSE "${PREFIX}")
foreach(component program desktop)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component ${component} --prefix "${PREFIX}"
    RESULT_VARIABLE installed OUTPUT_VARIABLE install_output ERROR_VARIABLE install_output)
  if(NOT installed EQUAL 0)
    message(FATAL_ERROR "installing the ${component} component failed:\n${install_output}")
  endif()
endforeach()
if(NOT EXISTS "${PREFIX}/${ENTRY}")
  message(FATAL_ERROR "no desktop entry was installed at ${PREFIX}/${ENTRY}")
endif()
execute_process(
  COMMAND "${VALIDATE}" "${PREFIX}/${ENTRY}"
  RESULT_VARIABLE valid OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT valid EQUAL 0)
  message(FATAL_ERROR "the installed desktop entry does not validate (${valid}):\n${report}")
endif()

file(STRINGS "${PREFIX}/${ENTRY}" exec_lines REGEX "^Exec=")
list(LENGTH exec_lines exec_count)
if(NOT exec_count EQUAL 1)
  message(FATAL_ERROR "the installed desktop entry has ${exec_count} Exec lines: ${exec_lines}")
endif()
string(REGEX REPLACE "^Exec=" "" program "${exec_lines}")
# A path with a space is quoted, as the entry's command line asks.
string(REGEX REPLACE "^\"(.*)\"$" "\\1" program "${program}")
if(NOT IS_ABSOLUTE "${program}")
  message(FATAL_ERROR "the installed desktop entry starts \"${program}\", not a full path")
endif()
file(REAL_PATH "${PREFIX}" real_prefix)
file(REAL_PATH "${program}" real_program)
string(FIND "${real_program}" "${real_prefix}/" under)
if(NOT EXISTS "${program}" OR IS_DIRECTORY "${program}" OR NOT under EQUAL 0)
  message(FATAL_ERROR "the installed desktop entry starts ${program}, which is not a program installed under ${PREFIX}")
endif()
execute_process(COMMAND test -x "${program}" RESULT_VARIABLE runnable)
if(NOT runnable EQUAL 0)
  message(FATAL_ERROR "the installed desktop entry starts ${program}, which may not be run")
endif()
message(STATUS "${PREFIX}/${ENTRY} validates and starts ${program}\n${report}")
