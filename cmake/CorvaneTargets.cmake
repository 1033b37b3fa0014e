# Helpers for test and benchmark targets.
include(GoogleTest)

# Tests that read the outside reference data (standard tables, compliance
# streams) carry the label "shared-data". Without the data they are
# registered but not run (ctest reports them as "Not Run (Disabled)");
# with CORVANE_REQUIRE_SHARED_DATA set in the environment (CI) missing data
# stops the configuration.
# The note file tells ./test.sh that those tests did not run.
set(CORVANE_SHARED_DATA_NOTE "${CMAKE_BINARY_DIR}/shared-data-not-run.txt")
if(EXISTS "${CORVANE_SHARED_DIR}/standard-tables/mpeg-audio" AND EXISTS "${CORVANE_SHARED_DIR}/testdata/mpeg-conformance")
  set(CORVANE_HAVE_SHARED_DATA ON)
  file(REMOVE "${CORVANE_SHARED_DATA_NOTE}")
else()
  set(CORVANE_HAVE_SHARED_DATA OFF)
  file(WRITE "${CORVANE_SHARED_DATA_NOTE}"
       "Tests labelled shared-data did not run: no reference data (standard-tables/, testdata/) in "
       "${CORVANE_SHARED_DIR}; set CORVANE_SHARED_DIR to the folder that holds it.\n")
  if(DEFINED ENV{CORVANE_REQUIRE_SHARED_DATA} AND NOT "$ENV{CORVANE_REQUIRE_SHARED_DATA}" STREQUAL "")
    message(FATAL_ERROR "Reference data not found in ${CORVANE_SHARED_DIR} (set CORVANE_SHARED_DIR)")
  endif()
  message(STATUS "Reference data not found in ${CORVANE_SHARED_DIR}: tests labelled shared-data will not run "
                 "(set CORVANE_SHARED_DIR to the folder that holds standard-tables/ and testdata/)")
endif()

# corvane_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l1 l2] [SHARED_DATA])
function(corvane_add_test name)
  cmake_parse_arguments(T "SHARED_DATA" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} corvane_test_support GTest::gtest GTest::gtest_main GTest::gmock
                        Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    CORVANE_SHARED_DIR="${CORVANE_SHARED_DIR}"
    CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CORVANE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set(labels ${T_LABELS})
  set(extra)
  if(T_SHARED_DATA)
    list(APPEND labels shared-data)
    if(NOT CORVANE_HAVE_SHARED_DATA)
      set(extra DISABLED TRUE)
    endif()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" ${extra})
endfunction()

# corvane_add_bench(NAME SOURCES a.cpp LIBS x y)
function(corvane_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    CORVANE_SHARED_DIR="${CORVANE_SHARED_DIR}"
    CORVANE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_dependencies(bench ${name})
endfunction()

# Adds every subfolder that has a CMakeLists.txt.
function(corvane_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# corvane_library(NAME STATIC|SHARED DIRS d1 d2 [EXCLUDE regex] [LIBS ...])
# Globs the .cpp files of the folders (recursively). A library with no
# sources yet is an interface library, so dependants link already.
function(corvane_library name type)
  cmake_parse_arguments(L "" "EXCLUDE" "DIRS;LIBS" ${ARGN})
  set(globs)
  foreach(d ${L_DIRS})
    list(APPEND globs ${d}/*.cpp)
  endforeach()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${globs})
  if(L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  if(srcs)
    add_library(${name} ${type} ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()

# corvane_add_fuzzer(NAME SOURCES a.cpp LIBS x y)
# libFuzzer targets (clang, CORVANE_FUZZ=ON). CI runs every fuzz_* binary in
# bin/ for a bounded time under AddressSanitizer and UBSan. They may use the
# test-support helpers (a temporary folder removed when the run ends).
function(corvane_add_fuzzer name)
  if(NOT CORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} corvane_test_support)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
