# What a Windows cross build takes from the build machine instead of the target's own folder:
# GoogleTest built from Debian's sources by the cross compiler (it names its own GTest::
# targets), and the header-only JSON library shown through a folder of its own (adding
# /usr/include itself would mix the build machine's system headers into the Windows build).
if(CORVANE_TESTS AND NOT TARGET GTest::gtest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

if(NOT TARGET nlohmann_json::nlohmann_json)
  set(headers ${PROJECT_BINARY_DIR}/build-machine-headers)
  file(MAKE_DIRECTORY ${headers})
  file(CREATE_LINK /usr/include/nlohmann ${headers}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${headers})
  set(nlohmann_json_FOUND TRUE)
endif()

# Test programs run through wine (cmake/wine-run.sh.in). A plain ctest run uses a prefix inside
# the build folder, which wine makes on first use; scripts/test-windows gives each run a fresh
# one of its own and removes it afterwards.
find_program(CORVANE_WINE NAMES wine wine64)
if(CORVANE_WINE)
  set(CORVANE_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
endif()

# Tests whose code is portable but that reach a facility the Windows build does not have yet:
# the sockets of platform/net.h (a Winsock backend) are still to come.
set(CORVANE_WINDOWS_PENDING
  platform/wireguard/udp_bind_test.cpp
  relay/proxy_test.cpp
)
