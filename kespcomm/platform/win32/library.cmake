# kespcomm.dll: every API function and setting exported by its plain name,
# with the MinGW import library libkespcomm.dll.a. The export list
# (kespcomm.def in the build tree) is written from kespcomm.h before each
# link. The DLL's entry point does nothing (entry/dll.cpp); linked into a
# program, DllMain is the library's own (entry/linked.cpp).
set_target_properties(kespcomm PROPERTIES PREFIX "")
target_sources(kespcomm PRIVATE ${CMAKE_CURRENT_LIST_DIR}/entry/dll.cpp)
target_sources(kespcomm_internal PRIVATE ${CMAKE_CURRENT_LIST_DIR}/entry/linked.cpp)
target_include_directories(kespcomm_internal PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

set(KESPCOMM_DEF ${CMAKE_CURRENT_BINARY_DIR}/kespcomm.def)
set(KESPCOMM_OBJECT_LIST ${CMAKE_CURRENT_BINARY_DIR}/kespcomm_objects.txt)
file(GENERATE OUTPUT ${KESPCOMM_OBJECT_LIST} CONTENT "$<JOIN:$<TARGET_OBJECTS:kespcomm_objects>,\n>\n")
add_custom_command(TARGET kespcomm PRE_LINK
  COMMAND ${CMAKE_COMMAND} -DHEADER=${CMAKE_CURRENT_SOURCE_DIR}/kespcomm.h -DNM=${CMAKE_NM}
          -DOBJECTS=${KESPCOMM_OBJECT_LIST} -DOUTPUT=${KESPCOMM_DEF}
          -P ${CMAKE_CURRENT_LIST_DIR}/make_def.cmake
  VERBATIM)
target_link_options(kespcomm PRIVATE ${KESPCOMM_DEF})

# MinGW's time.h has localtime_r and asctime_r under this name.
target_compile_definitions(kespcomm_objects PRIVATE _POSIX_THREAD_SAFE_FUNCTIONS)

# The network serial link's sockets.
target_link_libraries(kespcomm PRIVATE ws2_32)
target_link_libraries(kespcomm_internal PUBLIC ws2_32)
