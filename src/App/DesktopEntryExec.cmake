# ulvano_desktop_entry_exec(<out_var> <program>)
# Sets <out_var> to <program> as an Exec value of a desktop entry: one argument that a launcher
# reads back as exactly that path. In the order a launcher undoes them: a literal percent sign
# is doubled (field codes); a path holding a reserved character is quoted in double quotes, in
# which ", `, $ and \ each take a backslash; then, as in every string value, a backslash is
# written \\ and a newline, tab or carriage return \n, \t or \r.
function(ulvano_desktop_entry_exec out_var program)
  string(REPLACE "%" "%%" value "${program}")
  if(value MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
    foreach(reserved "\\" "\"" "`" "$")
      string(REPLACE "${reserved}" "\\${reserved}" value "${value}")
    endforeach()
    set(value "\"${value}\"")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()
