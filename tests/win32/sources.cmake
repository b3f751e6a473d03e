# The Windows test build, part 1: which sources. Left out on Windows:
#  - the tests that serve boards on pseudo-terminals through the pty server,
#    which is POSIX only: bus_pty, sim_pty, sim_link, link_serial,
#    link_timing, fault_link, connect, console_main. com_port_test.cpp runs the serial link over a COM port
#    instead (the Linux kespsim's pty, mapped into the Wine prefix);
#  - fault_kill: it ends the console with a POSIX signal.
foreach(name bus_pty sim_pty sim_link link_serial link_timing fault_link connect console_main fault_kill)
  list(REMOVE_ITEM TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}_test.cpp)
endforeach()
# The console as a child process: CreateProcess instead of fork and exec;
# no pty client.
list(REMOVE_ITEM TEST_SUPPORT_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/console_runner.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/pty_client.cpp)
list(APPEND TEST_SUPPORT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_runner.cpp)
