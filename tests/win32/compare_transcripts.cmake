# Runs the same console session (KEYS) on the simulated board with the Linux
# program (HOST_DEMO) and the Windows one (WIN_DEMO, under EMULATOR), and
# fails unless the two print the same text once CR LF is made LF.
foreach(var KEYS HOST_DEMO WIN_DEMO EMULATOR WORKDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR}/linux ${WORKDIR}/windows)

execute_process(COMMAND ${HOST_DEMO} --simulate INPUT_FILE ${KEYS} OUTPUT_VARIABLE linux_out ERROR_VARIABLE linux_out
  WORKING_DIRECTORY ${WORKDIR}/linux RESULT_VARIABLE linux_rc)
execute_process(COMMAND ${EMULATOR} ${WIN_DEMO} --simulate INPUT_FILE ${KEYS} OUTPUT_VARIABLE windows_out
  WORKING_DIRECTORY ${WORKDIR}/windows RESULT_VARIABLE windows_rc)
string(REPLACE "\r\n" "\n" windows_out "${windows_out}")
file(WRITE ${WORKDIR}/linux.txt "${linux_out}")
file(WRITE ${WORKDIR}/windows.txt "${windows_out}")

if(NOT linux_rc EQUAL 0 OR NOT windows_rc EQUAL 0)
  message(FATAL_ERROR "exit codes: Linux ${linux_rc}, Windows ${windows_rc}")
endif()
string(LENGTH "${linux_out}" length)
if(length LESS 1000)
  message(FATAL_ERROR "the Linux session printed too little:\n${linux_out}")
endif()
if(NOT linux_out STREQUAL windows_out)
  message(FATAL_ERROR "the transcripts differ: compare ${WORKDIR}/linux.txt and ${WORKDIR}/windows.txt")
endif()
message(STATUS "same transcript, ${length} characters")
