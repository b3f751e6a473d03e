# Compares what a shared library exports with what its header declares.
#   cmake -DLIBRARY=libkespcomm.so -DHEADER=kespcomm.h -DCOMPILER=c++ -DNM=nm -P check_exports.cmake
#   cmake -DLIBRARY=kespcomm.dll -DHEADER=kespcomm.h -DCOMPILER=c++ -DOBJDUMP=objdump -P check_exports.cmake
# The header is read as C++, so both its C and its C++ declarations count;
# every function and every extern variable declared there must be exported,
# and nothing else may be. The names exported come from the ELF library's
# dynamic symbols (NM) or the DLL's export table (OBJDUMP); either way a C++
# function is known by its compiler's name, read back to its plain name.

# List elements may not hold ';' or unbalanced brackets: mask them.
function(mask_list_characters var)
  string(REPLACE ";" "@SEMI@" text "${${var}}")
  string(REPLACE "[" "@LB@" text "${text}")
  string(REPLACE "]" "@RB@" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${COMPILER} -E -x c++ -std=c++20 ${HEADER}
  OUTPUT_VARIABLE preprocessed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot preprocess ${HEADER}")
endif()
mask_list_characters(preprocessed)
string(REPLACE "\n" ";" lines "${preprocessed}")

# Only the header's own lines, by the preprocessor's line markers.
get_filename_component(header_name ${HEADER} NAME)
set(in_header FALSE)
set(text "")
foreach(line IN LISTS lines)
  if(line MATCHES "^# [0-9]+ \"([^\"]*)\"")
    get_filename_component(name "${CMAKE_MATCH_1}" NAME)
    if(name STREQUAL header_name)
      set(in_header TRUE)
    else()
      set(in_header FALSE)
    endif()
  elseif(in_header)
    string(APPEND text " ${line}")
  endif()
endforeach()

string(REGEX REPLACE "__attribute__ *\\(\\(([^()]|\\([^()]*\\))*\\)\\)" "" text "${text}")
string(REPLACE "extern \"C\"" "" text "${text}")
# Enumerations and the members of structures and unions declare nothing exported.
string(REGEX REPLACE "(enum|struct|union) *\\{[^{}]*\\}" "\\1" text "${text}")
string(REPLACE "{" "@SEMI@" text "${text}")
string(REPLACE "}" "@SEMI@" text "${text}")
string(REPLACE "@SEMI@" ";" declarations "${text}")

set(declared "")
foreach(declaration IN LISTS declarations)
  string(STRIP "${declaration}" declaration)
  if(declaration STREQUAL "" OR declaration MATCHES "^typedef " OR declaration MATCHES "^enum$")
    continue()
  endif()
  if(declaration MATCHES "([A-Za-z_][A-Za-z0-9_]*) *\\(")
    list(APPEND declared ${CMAKE_MATCH_1})
  elseif(declaration MATCHES "^extern .*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *(@LB@[0-9]*@RB@)?$")
    list(APPEND declared ${CMAKE_MATCH_1})
  else()
    message(FATAL_ERROR "cannot read this declaration of ${header_name}: ${declaration}")
  endif()
endforeach()
list(REMOVE_DUPLICATES declared)

if(NM)
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  # Absolute symbols are the version nodes; a version follows the name.
  set(entry_pattern "^[0-9a-fA-F]+ [^A] ([^@]+)")
else()
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  # The export table's names: "\t[  12] name".
  set(entry_pattern "^\t@LB@ *[0-9]+@RB@ ([^ ]+)$")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list the symbols of ${LIBRARY}")
endif()
mask_list_characters(symbols)
string(REPLACE "\n" ";" symbols "${symbols}")
set(exported "")
foreach(line IN LISTS symbols)
  if(line MATCHES "${entry_pattern}")
    set(name "${CMAKE_MATCH_1}")
    # A C++ function at namespace scope: _Z, the name's length, the name, the arguments.
    if(name MATCHES "^_Z([0-9]+)(.*)")
      string(SUBSTRING "${CMAKE_MATCH_2}" 0 ${CMAKE_MATCH_1} name)
    endif()
    list(APPEND exported ${name})
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)

set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
set(stray ${exported})
list(REMOVE_ITEM stray ${declared})
list(LENGTH declared declared_count)
if(missing OR stray)
  list(JOIN missing " " missing)
  list(JOIN stray " " stray)
  message(FATAL_ERROR "${LIBRARY} against ${header_name}:\n"
    "  declared but not exported: ${missing}\n  exported but not declared: ${stray}")
endif()
message(STATUS "${declared_count} names declared in ${header_name}, all exported, nothing else")
