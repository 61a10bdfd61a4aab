# Installs the "program" and "desktop" components of the build in BUILD_DIR under PREFIX, and
# again under a folder of PREFIX whose name holds the characters a desktop entry's command line
# reserves (%, $, ", `, quotes, a blank), and checks each installed ENTRY: VALIDATE
# (desktop-file-validate) ends with no complaint, and its Exec, read back by the format's rules
# (PARSER, run by PYTHON), starts the full path of the installed PROGRAM (relative to the
# prefix), which may be run: a session whose PATH lacks the prefix's bin must still start it from
# the entry. CMake cannot install under a path holding a backslash (it takes one for a folder
# separator), so the entry is also written from TEMPLATE by the install's own rule (EXEC_RULE)
# for such paths, and read back the same way.
function(check_entry entry program)
  execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE valid OUTPUT_VARIABLE report ERROR_VARIABLE report)
  if(NOT valid EQUAL 0)
    message(FATAL_ERROR "${entry} does not validate (${valid}):\n${report}")
  endif()
  execute_process(COMMAND "${PYTHON}" "${PARSER}" "${entry}" "${program}"
                  RESULT_VARIABLE read OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT read EQUAL 0)
    message(FATAL_ERROR "${said}")
  endif()
  message(STATUS "${entry}: ${said}${report}")
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
foreach(prefix "${PREFIX}" "${PREFIX}/odd %f $HOME \"quoted\" `id` 'single' (1) & ~#")
  foreach(component program desktop)
    execute_process(
      COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component ${component} --prefix "${prefix}"
      RESULT_VARIABLE installed OUTPUT_VARIABLE install_output ERROR_VARIABLE install_output)
    if(NOT installed EQUAL 0)
      message(FATAL_ERROR "installing the ${component} component under ${prefix} failed:\n${install_output}")
    endif()
  endforeach()
  if(NOT EXISTS "${prefix}/${ENTRY}")
    message(FATAL_ERROR "no desktop entry was installed at ${prefix}/${ENTRY}")
  endif()
  set(program "${prefix}/${PROGRAM}")
  if(NOT EXISTS "${program}" OR IS_DIRECTORY "${program}")
    message(FATAL_ERROR "no program was installed at ${program}")
  endif()
  execute_process(COMMAND test -x "${program}" RESULT_VARIABLE runnable)
  if(NOT runnable EQUAL 0)
    message(FATAL_ERROR "the installed program ${program} may not be run")
  endif()
  check_entry("${prefix}/${ENTRY}" "${program}")
endforeach()

include("${EXEC_RULE}")
foreach(program "${PREFIX}/back\\slash/bin/ulvano" "${PREFIX}/all %% %f $HOME \"q\" \\\" \\ `id` 'x'/bin/ulvano")
  ulvano_desktop_entry_exec(ULVANO_INSTALLED_PROGRAM "${program}")
  configure_file("${TEMPLATE}" "${PREFIX}/written/ulvano.desktop" @ONLY)
  check_entry("${PREFIX}/written/ulvano.desktop" "${program}")
endforeach()
