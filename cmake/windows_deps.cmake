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

# Test programs run through wine (cmake/wine-run.sh.in), in a wine prefix inside the build
# folder that the test run makes first and removes at its end (cmake/wine-prefix.sh, as ctest
# fixtures); WINEPREFIX names another for a program run by hand.
find_program(CORVANE_WINE NAMES wine wine64)
if(CORVANE_WINE)
  set(CORVANE_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
  # The tests that need a desktop with a task bar run inside a wine desktop on Xvfb.
  find_program(CORVANE_XVFB_RUN NAMES xvfb-run)
  if(CORVANE_XVFB_RUN)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-desktop.sh.in ${PROJECT_BINARY_DIR}/wine-desktop.sh
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE @ONLY)
    set(CORVANE_WINE_DESKTOP ${PROJECT_BINARY_DIR}/wine-desktop.sh)
  endif()
endif()

# corvane_wine_prefix_tests()
# The set-up and clean-up of the test run's wine prefix; called once testing is enabled.
function(corvane_wine_prefix_tests)
  set(script ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh)
  add_test(NAME wine_prefix_make COMMAND ${script} make ${CORVANE_WINE_PREFIX})
  add_test(NAME wine_prefix_remove COMMAND ${script} remove ${CORVANE_WINE_PREFIX})
  set_tests_properties(wine_prefix_make PROPERTIES FIXTURES_SETUP wine_prefix)
  set_tests_properties(wine_prefix_remove PROPERTIES FIXTURES_CLEANUP wine_prefix)
endfunction()

# corvane_wine_test(<target> [WINE_LACKS <why> <gtest patterns joined by ":">...]
#                   [WINDOWS_PENDING <why> <gtest patterns joined by ":">...])
# Runs the test program <target>_test once under wine, not once per case: starting a program
# under wine costs seconds. Each <why> of WINE_LACKS names a facility wine lacks; the cases it
# holds are left out of that run and make a test of their own, <target>.<why>, labelled
# wine-lacks and <why>, for a run on Windows itself. Each <why> of WINDOWS_PENDING names what the
# Windows build does not do yet: its cases fail on Windows too, and make a test of their own
# labelled windows-pending and <why>, which shows the gap until it is closed.
function(corvane_wine_test target)
  cmake_parse_arguments(W "" "" "WINE_LACKS;WINDOWS_PENDING" ${ARGN})
  set(left_out)
  foreach(kind IN ITEMS WINE_LACKS WINDOWS_PENDING)
    string(TOLOWER ${kind} label)
    string(REPLACE "_" "-" label ${label})
    set(rest ${W_${kind}})
    while(rest)
      list(POP_FRONT rest why patterns)
      list(APPEND left_out ${patterns})
      add_test(NAME ${target}.${why} COMMAND ${target}_test --gtest_brief=1 --gtest_filter=${patterns})
      set_tests_properties(${target}.${why} PROPERTIES LABELS "${label};${why}" FIXTURES_REQUIRED wine_prefix
                           ENVIRONMENT "CORVANE_SOURCE=${PROJECT_SOURCE_DIR}")
    endwhile()
  endforeach()
  set(filter)
  if(left_out)
    list(JOIN left_out ":" left_out)
    set(filter "--gtest_filter=-${left_out}")
  endif()
  add_test(NAME ${target} COMMAND ${target}_test --gtest_brief=1 ${filter})
  set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine_prefix
                       ENVIRONMENT "CORVANE_SOURCE=${PROJECT_SOURCE_DIR}")
endfunction()

# Tests whose code is portable but that reach a facility the Windows build does not have yet.
set(CORVANE_WINDOWS_PENDING)
