# A program's --help and its man page list the same options and the same
# environment variables, the man page names the project's version, and the
# program's --version ends with the line "<program> <version>..." (one
# version for every program).
#   cmake -DPROGRAM=<program> -DMAN=<page source> -DVERSION=<x.y.z> [-DEMULATOR=<runner>] -P check_help_man.cmake
# (without PROGRAM: only the version, for a page of no program).
# How each side is read (an option or variable added to both passes):
#   --help: an option is a line that begins with spaces and then "--name" (or
#     "-x, --name"); a variable is a line that begins with spaces and then
#     the variable's name (KESP..., a family as KESPSIM_* or KESPSIM_<NAME>)
#     followed by a space; so usage examples ("  VAR=value prog ...") and
#     continuation lines are not counted.
#   man page: an option is a .TP item of the OPTIONS section whose tag
#     begins with \-\-name; a variable is a .TP item of the ENVIRONMENT section
#     whose tag begins with the name (.BI KESPSIM_ NAME is the family KESPSIM_).
set(help "")
if(PROGRAM)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help ended with ${status}")
  endif()
endif()

if(PROGRAM)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} --version OUTPUT_VARIABLE version_text RESULT_VARIABLE status)
  get_filename_component(program_name ${PROGRAM} NAME_WE)
  string(STRIP "${version_text}" version_text)
  string(REGEX REPLACE ".*\n" "" version_line "${version_text}")
  if(NOT status EQUAL 0 OR NOT version_line MATCHES "^${program_name} ${VERSION}([ ,]|$)")
    message(SEND_ERROR "${PROGRAM} --version (result ${status}) does not end with \"${program_name} ${VERSION}\": "
      "${version_text}")
  endif()
endif()

string(REPLACE ";" "," help "${help}")
string(REPLACE "\n" ";" help_lines "${help}")
set(help_options "")
set(help_variables "")
foreach(line IN LISTS help_lines)
  if(line MATCHES "^ +(-[A-Za-z], )?(--[a-z0-9][a-z0-9-]*)([ =,]|$)")
    list(APPEND help_options ${CMAKE_MATCH_2})
  elseif(line MATCHES "^ +(KESP[A-Z0-9_]*)(\\*|<[A-Z]+>)? ")
    list(APPEND help_variables ${CMAKE_MATCH_1})
  endif()
endforeach()

file(READ ${MAN} page)
string(REPLACE ";" "," page "${page}")
string(REPLACE "\n" ";" page_lines "${page}")
set(section "")
set(after_tp FALSE)
set(man_options "")
set(man_variables "")
foreach(line IN LISTS page_lines)
  if(line MATCHES "^\\.SH +\"?([A-Z ]+)")
    set(section "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^\\.TH ")
    if(NOT line MATCHES "\"kespcomm ${VERSION}\"")
      message(SEND_ERROR "${MAN}: the title line does not name kespcomm ${VERSION}: ${line}")
    endif()
  elseif(after_tp AND section STREQUAL "OPTIONS" AND line MATCHES "^\\.(B|I|BI|IB|BR|RB|IR|RI) +\\\\-\\\\-([a-z0-9][a-z0-9\\\\-]*)")
    string(REPLACE "\\-" "-" name "--${CMAKE_MATCH_2}")
    list(APPEND man_options ${name})
  elseif(after_tp AND section STREQUAL "ENVIRONMENT" AND line MATCHES "^\\.(B|I|BI|IB|BR|RB|IR|RI) +(KESP[A-Z0-9_]*)")
    list(APPEND man_variables ${CMAKE_MATCH_2})
  endif()
  if(line MATCHES "^\\.TP")
    set(after_tp TRUE)
  else()
    set(after_tp FALSE)
  endif()
endforeach()

if(NOT PROGRAM)
  return()
endif()
foreach(kind options variables)
  list(SORT help_${kind})
  list(SORT man_${kind})
  set(only_help ${help_${kind}})
  set(only_man ${man_${kind}})
  if(man_${kind})
    list(REMOVE_ITEM only_help ${man_${kind}})
  endif()
  if(help_${kind})
    list(REMOVE_ITEM only_man ${help_${kind}})
  endif()
  if(only_help OR only_man)
    message(SEND_ERROR "${kind} of ${PROGRAM} --help and ${MAN} differ: only in --help: [${only_help}]; "
      "only in the man page: [${only_man}]")
  endif()
  message(STATUS "${kind}: ${help_${kind}}")
endforeach()
