# Helpers shared by every package folder.

set(CORVANE_WARNINGS -Wall -Wextra -Werror)
# GCC 12 at -O3 warns of overlapping copies inside std::string's own operator+ (its bug
# 105651) and of members "maybe" used uninitialized when records holding strings and optionals
# are copied through inlined library code; neither says anything about our code there. Values
# certainly used uninitialized are still errors (-Wuninitialized). At -O3 it also reports bounds
# passed and copies overflowing inside the same inlined concatenation (the moved string's small
# buffer): those are silenced in the optimised build alone, so the other builds still check them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND CORVANE_WARNINGS -Wno-restrict $<$<CONFIG:Release>:-Wno-array-bounds>
       $<$<CONFIG:Release>:-Wno-stringop-overflow> -Wno-maybe-uninitialized)
endif()

if(CORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Each test runs in a process of its own: a test program that is not position independent
  # starts without the loader applying its million relative relocations first. The product's
  # own builds stay position independent.
  add_link_options(-no-pie)
endif()

# Every source is compiled as threaded code, as the programs are: one set of options, so the
# shared precompiled headers fit every target (GCC refuses them where _REENTRANT differs).
add_compile_options(-pthread)
add_link_options(-pthread)

# windows.h leaves out the old winsock.h (and the rarely used headers), so that winsock2.h may
# follow it in any order: test sources are compiled several to a unit.
if(WIN32)
  add_compile_definitions(WIN32_LEAN_AND_MEAN)
  # A batch of test sources compiled as one unit can pass the 32,767 sections of a plain COFF
  # object (each inline function and template instance is a section of its own); the big-object
  # form has no such limit.
  add_compile_options(-Wa,-mbig-obj)
endif()

# lld links the large test programs several times faster than the default linker. The
# Windows cross build keeps mingw's own linker, whose options the toolchain file sets.
if(NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld CORVANE_HAS_LLD)
  if(CORVANE_HAS_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# corvane_pch_hosts()
# Makes the target whose precompiled header every test program reuses (cmake/pch): the
# standard library's most used parts, the JSON parser and GoogleTest with GoogleMock, which
# every test source reads. Measured on the test build: a test source compiles in about three
# quarters of the time; a library source gains nothing (its time goes to instantiating and
# generating code, not to reading headers) and would pay for loading the header, so libraries
# and programs take none. Reusers must be compiled with the host's options, so it takes ours.
function(corvane_pch_hosts)
  if(NOT CORVANE_PCH OR NOT CORVANE_TESTS)
    return()
  endif()
  add_library(corvane_pch_test STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/host.cpp)
  target_compile_options(corvane_pch_test PRIVATE ${CORVANE_WARNINGS})
  target_link_libraries(corvane_pch_test PRIVATE nlohmann_json::nlohmann_json GTest::gmock GTest::gtest)
  target_precompile_headers(corvane_pch_test PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/test.h)
endfunction()

# corvane_use_pch(<test target>)
# Lets a test program reuse the shared precompiled header.
function(corvane_use_pch target)
  if(CORVANE_PCH AND CORVANE_TESTS)
    target_precompile_headers(${target} REUSE_FROM corvane_pch_test)
  endif()
endfunction()

# The libraries that only a Linux build has (the backends, and the behaviour models, which stand
# on a backend: Linux's, or Windows' as a test rig). A build without them (CORVANE_LINUX_BACKENDS
# off) links a library without these, and leaves out a test program that needs one as its rig.
set(CORVANE_LINUX_ONLY_TARGETS platform_posix platform_gtk)
if(NOT WIN32)
  list(APPEND CORVANE_LINUX_ONLY_TARGETS platform_model)
endif()

# The stand-in PC as a test rig (the behaviour models over the system's backend), for a test
# program whose other cases need no models. The Windows build has the models that need nothing
# of Linux, as a rig only: no program links them. Empty in a Linux build without its backends.
if(WIN32)
  set(CORVANE_PC_RIG platform_model platform_win32)
elseif(CORVANE_LINUX_BACKENDS)
  set(CORVANE_PC_RIG platform_model platform_posix)
else()
  set(CORVANE_PC_RIG)
endif()

# The rig of platform/test_pc.h, a fresh PC's disk: the stand-in PC on Linux, the system's own
# files under a scratch folder on Windows.
if(WIN32)
  set(CORVANE_TEST_PC_RIG platform_win32)
elseif(CORVANE_LINUX_BACKENDS)
  set(CORVANE_TEST_PC_RIG platform_posix)
else()
  set(CORVANE_TEST_PC_RIG)
endif()

# corvane_package(<target> [UNITY] [DEPS <targets>...] [SOURCES <extra>...] [TEST_DEPS <targets>...]
#                 [LINUX_ONLY <files>...] [WINE_LACKS <tests>...] [WINDOWS_PENDING <tests>...])
# Builds one static library from every .cpp in the calling folder except *_test.cpp,
# and, when tests are on, one test program <target>_test from the *_test.cpp files.
# LINUX_ONLY names the folder's files (sources or tests) that a build without the Linux
# backends leaves out: they reach what only Linux has. WINE_LACKS holds pairs of a facility
# wine lacks and the test cases that need it (gtest patterns, Suite.Case, joined by ":"): the
# cross build's run under wine leaves them out (see corvane_wine_test). WINDOWS_PENDING holds
# pairs in the same form of what the Windows build does not do yet and the cases that show it.
# UNITY compiles the library's sources eight to a unit, as the test sources are: for a folder
# whose sources read the same heavy headers and instantiate the same templates, so what each
# keeps to itself must be named apart from its neighbours'.
# Every library is noted in the global property CORVANE_LIBRARIES for tests/link.
function(corvane_package target)
  cmake_parse_arguments(PKG "UNITY" "" "DEPS;SOURCES;TEST_DEPS;LINUX_ONLY;WINE_LACKS;WINDOWS_PENDING" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources ${PKG_SOURCES})
  set(test_sources)
  set(build_tests ${CORVANE_TESTS})
  if(NOT CORVANE_LINUX_BACKENDS)
    foreach(file IN LISTS PKG_LINUX_ONLY)
      list(REMOVE_ITEM all_sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endforeach()
    list(REMOVE_ITEM PKG_DEPS ${CORVANE_LINUX_ONLY_TARGETS})
    foreach(dep IN LISTS PKG_TEST_DEPS)
      if(dep IN_LIST CORVANE_LINUX_ONLY_TARGETS)
        set(build_tests OFF)
        set_property(GLOBAL APPEND PROPERTY CORVANE_TESTS_LEFT_OUT "${target}_test (its rig: ${dep})")
      endif()
    endforeach()
    foreach(src IN LISTS all_sources)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      if(rel IN_LIST CORVANE_WINDOWS_PENDING)
        list(REMOVE_ITEM all_sources ${src})
        set_property(GLOBAL APPEND PROPERTY CORVANE_TESTS_LEFT_OUT "${rel} (pending)")
      endif()
    endforeach()
  endif()
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      # A source named like a test is left out of the library: make sure it is one.
      file(STRINGS ${src} gtest_include REGEX "#include <g(test|mock)/" LIMIT_COUNT 1)
      if(NOT gtest_include)
        message(FATAL_ERROR "${src} is named like a test but includes no GoogleTest header; "
                            "only tests may end in _test.cpp")
      endif()
      # Test sources are compiled several to a unit, so what a source keeps to itself lives in
      # a namespace named after the file, where an anonymous one would clash with its neighbours.
      file(STRINGS ${src} anonymous_namespace REGEX "^namespace {$" LIMIT_COUNT 1)
      if(anonymous_namespace)
        get_filename_component(stem ${src} NAME_WE)
        message(FATAL_ERROR "${src} keeps its helpers in an anonymous namespace; test sources are "
                            "compiled together, so name it after the file: namespace ${stem} {")
      endif()
      list(APPEND test_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_compile_options(${target} PRIVATE ${CORVANE_WARNINGS})
    target_link_libraries(${target} PUBLIC ${PKG_DEPS})
    set_property(GLOBAL APPEND PROPERTY CORVANE_LIBRARIES ${target})
    if(PKG_UNITY)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${PKG_DEPS})
  endif()
  if(build_tests AND test_sources)
    add_executable(${target}_test ${test_sources})
    target_compile_options(${target}_test PRIVATE ${CORVANE_WARNINGS})
    target_link_libraries(${target}_test PRIVATE ${target} ${PKG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    set_property(GLOBAL APPEND PROPERTY CORVANE_TEST_PROGRAMS ${target}_test)
    corvane_use_pch(${target}_test)
    # Test sources read the same headers and instantiate the same templates (the JSON field
    # tables, GoogleTest's matchers): eight compiled as one take about a third of the time.
    set_target_properties(${target}_test PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(CMAKE_CROSSCOMPILING)
      corvane_wine_test(${target} WINE_LACKS ${PKG_WINE_LACKS} WINDOWS_PENDING ${PKG_WINDOWS_PENDING})
    else()
      corvane_add_gtest(${target}_test)
    endif()
  endif()
endfunction()

# corvane_add_gtest(<test program>)
# Runs a GoogleTest program as one test of the suite, every case in one process, which prints
# only the cases that failed. A sanitizer build spends about a second starting a program, which
# with a process per case was most of the suite's time. One case alone:
#   <program> --gtest_filter=Suite.Case
function(corvane_add_gtest target)
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${target} PROPERTIES ENVIRONMENT "CORVANE_SOURCE=${PROJECT_SOURCE_DIR}" TIMEOUT 1800)
endfunction()

# corvane_embed(<target> <file> <symbol>)
# Compiles a text the program carries into <target> as a byte array: the header
# "embedded/<symbol>.h" declares `std::string_view <symbol>()`.
function(corvane_embed target file symbol)
  set(out_dir ${PROJECT_BINARY_DIR}/generated/embedded)
  set(out_cpp ${out_dir}/${symbol}.cpp)
  set(out_h ${out_dir}/${symbol}.h)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_h}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUT_CPP=${out_cpp} -DOUT_H=${out_h} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${out_cpp})
  # Every embedded text names its bytes alike: each is a unit of its own.
  set_source_files_properties(${out_cpp} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/generated)
endfunction()

# corvane_bench(<name> <source> DEPS <targets>...)
function(corvane_bench name source)
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${source})
  target_compile_options(bench_${name} PRIVATE ${CORVANE_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS} benchmark::benchmark)
  add_dependencies(benches bench_${name})
endfunction()

# corvane_page(<target> <symbol> HTML <file> STYLES <files>... SCRIPTS <files>...)
# Builds one page text from an HTML file whose "<!--STYLES-->" and "<!--SCRIPTS-->" marks are
# replaced by the style and script files, each kind joined in the order given, then embeds it
# as <symbol> (see corvane_embed).
function(corvane_page target symbol)
  cmake_parse_arguments(P "" "HTML" "STYLES;SCRIPTS" ${ARGN})
  set(out ${PROJECT_BINARY_DIR}/generated/pages/${symbol}.html)
  string(REPLACE ";" "|" styles "${P_STYLES}")
  string(REPLACE ";" "|" scripts "${P_SCRIPTS}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DHTML=${P_HTML} "-DSTYLES=${styles}" "-DSCRIPTS=${scripts}" -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/inline_page.cmake
    DEPENDS ${P_HTML} ${P_STYLES} ${P_SCRIPTS} ${PROJECT_SOURCE_DIR}/cmake/inline_page.cmake
    COMMENT "Putting the page together: ${symbol}"
    VERBATIM)
  corvane_embed(${target} ${out} ${symbol})
endfunction()
