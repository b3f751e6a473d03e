# The Windows test build: which sources. Left out on Windows:
#  - every test program that serves boards on pseudo-terminals (it includes
#    the pty server, the pty client or the console session on a terminal),
#    since those are POSIX only; com_port_test.cpp runs the serial link over
#    a COM port instead (the Linux kespsim's pty, mapped into the Wine prefix);
#  - every one that stands in for a C library function (RTLD_NEXT), which
#    a Windows program cannot do;
#  - fault_kill: it ends the console with a POSIX signal.
set(KESPCOMM_POSIX_ONLY_TESTS fault_kill_test)
foreach(test_source ${TEST_SOURCES})
  file(STRINGS ${test_source} posix_only
    REGEX "#include \"(sim/pty_server|support/pty_client|support/console_session)\\.h\"|RTLD_NEXT")
  if(posix_only)
    get_filename_component(test_name ${test_source} NAME_WE)
    list(APPEND KESPCOMM_POSIX_ONLY_TESTS ${test_name})
  endif()
endforeach()
foreach(test_name ${KESPCOMM_POSIX_ONLY_TESTS})
  list(REMOVE_ITEM TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${test_name}.cpp)
endforeach()
message(STATUS "Test programs left out on Windows (POSIX only): ${KESPCOMM_POSIX_ONLY_TESTS}")

# The console as a child process: CreateProcess instead of fork and exec;
# no pty client, no console session on a pseudo-terminal.
list(REMOVE_ITEM TEST_SUPPORT_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/console_runner.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/pty_client.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/console_session.cpp)
list(APPEND TEST_SUPPORT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_runner.cpp)
