# find_package(kespcomm) gives the imported target kespcomm::kespcomm.
include("${CMAKE_CURRENT_LIST_DIR}/kespcommTargets.cmake")
