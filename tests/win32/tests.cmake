# The Windows test build: what Windows adds. The test programs run
# under CMAKE_CROSSCOMPILING_EMULATOR (Wine) on a cross build.
# setenv and unsetenv, and dlopen and dlsym over LoadLibrary and GetProcAddress.
target_compile_options(test_support PUBLIC -include ${CMAKE_CURRENT_LIST_DIR}/posix_env.h)
target_include_directories(test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
if(TARGET kespsim_d2xx_basic)
  target_include_directories(kespsim_d2xx_basic PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include)
endif()

# kespcomm.dll exports exactly the functions and settings of kespcomm.h.
add_test(NAME dll_exports
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:kespcomm> -DHEADER=${CMAKE_SOURCE_DIR}/kespcomm/kespcomm.h
          -DCOMPILER=${CMAKE_CXX_COMPILER} -DOBJDUMP=${CMAKE_OBJDUMP}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.cmake)

# The dlopen example, loading kespcomm.dll with LoadLibrary and GetProcAddress.
add_executable(dlopen_example ${CMAKE_CURRENT_SOURCE_DIR}/dlopen_example.c)
target_include_directories(dlopen_example PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include)
target_compile_options(dlopen_example PRIVATE -include ${CMAKE_CURRENT_LIST_DIR}/posix_env.h)
add_dependencies(dlopen_example kespcomm kespsim_d2xx)
add_test(NAME dlopen_example COMMAND dlopen_example $<TARGET_FILE:kespcomm> $<TARGET_FILE:kespsim_d2xx>)

# Tests that need a Linux build of this project beside the Windows one: the
# console's transcript compared with the Linux program's, and the serial link
# over a COM port served by the Linux kespsim.
set(KESPCOMM_HOST_BIN_DIR "" CACHE PATH "bin directory of a Linux build (demo6204, kespsim)")
if(KESPCOMM_HOST_BIN_DIR)
  add_test(NAME demo6204_transcript
    COMMAND ${CMAKE_COMMAND} -DKEYS=${CMAKE_CURRENT_LIST_DIR}/session_keys.txt
            -DHOST_DEMO=${KESPCOMM_HOST_BIN_DIR}/demo6204 -DWIN_DEMO=$<TARGET_FILE:demo6204>
            "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/transcript
            -P ${CMAKE_CURRENT_LIST_DIR}/compare_transcripts.cmake)

  set(com_port_state ${CMAKE_CURRENT_BINARY_DIR}/com_port)
  add_test(NAME com_port_start
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/com_port.sh start ${KESPCOMM_HOST_BIN_DIR}/kespsim com12 ${com_port_state})
  add_test(NAME com_port_stop COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/com_port.sh stop com12 ${com_port_state})
  set_tests_properties(com_port_start PROPERTIES FIXTURES_SETUP com_port)
  set_tests_properties(com_port_stop PROPERTIES FIXTURES_CLEANUP com_port)

  add_executable(com_port_test ${CMAKE_CURRENT_LIST_DIR}/com_port_test.cpp)
  target_link_libraries(com_port_test PRIVATE test_support fresh_library GTest::gtest_main)
  set_target_properties(com_port_test PROPERTIES KESPCOMM_INTERNAL ON)
  gtest_discover_tests(com_port_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${KESPCOMM_TEST_TIMEOUT} FIXTURES_REQUIRED com_port RESOURCE_LOCK com_port
               ENVIRONMENT KESPCOMM_TEST_COM_PORT=COM12)
endif()

# kespcomm.dll by LoadLibrary and GetProcAddress: its entry point and exports.
add_executable(dll_entry_test ${CMAKE_CURRENT_LIST_DIR}/dll_entry_test.cpp)
target_link_libraries(dll_entry_test PRIVATE GTest::gtest_main)
target_compile_definitions(dll_entry_test PRIVATE
  KESPCOMM_DLL_PATH="$<TARGET_FILE:kespcomm>" TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(dll_entry_test kespcomm)
gtest_discover_tests(dll_entry_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${KESPCOMM_TEST_TIMEOUT})
