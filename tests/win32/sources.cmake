# The Windows test build's support sources (the test programs labelled posix
# are left out by kespcomm_add_test).
# The console as a child process: CreateProcess instead of fork and exec;
# no pty client, no console session on a pseudo-terminal.
list(REMOVE_ITEM TEST_SUPPORT_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/console_runner.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/pty_client.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/console_session.cpp)
list(APPEND TEST_SUPPORT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_runner.cpp)
