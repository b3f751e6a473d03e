# kespcomm.dll: what kespcomm.h marks KESPCOMM_API exported by its plain name
# (dllexport; C++ functions by their compiler's name), with the MinGW import
# library libkespcomm.dll.a; kespcomm.def adds DllMain. The DLL's entry point
# does nothing (entry/dll.cpp); linked into a program, DllMain is the
# library's own (entry/linked.cpp).
set_target_properties(kespcomm PROPERTIES PREFIX "" LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/kespcomm.def)
target_sources(kespcomm PRIVATE ${CMAKE_CURRENT_LIST_DIR}/entry/dll.cpp)
target_sources(kespcomm_internal PRIVATE ${CMAKE_CURRENT_LIST_DIR}/entry/linked.cpp)
target_include_directories(kespcomm_internal PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_options(kespcomm PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kespcomm.def)

# MinGW's time.h has localtime_r and asctime_r under this name.
target_compile_definitions(kespcomm_objects PRIVATE _POSIX_THREAD_SAFE_FUNCTIONS)

# The network serial link's sockets.
target_link_libraries(kespcomm PRIVATE ws2_32)
target_link_libraries(kespcomm_internal PUBLIC ws2_32)
