# Shared helpers for the per-folder CMakeLists.

# lumo_library(name [SHARED] DEPS ...): a library of every .cpp in the folder
# except those listed in EXCLUDE; its folder is its public include directory.
function(lumo_library name)
  cmake_parse_arguments(L "SHARED" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${L_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
    return()
  endif()
  if(L_SHARED)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# lumo_tests(DEPS ... [LABELS label...] [ONLY test...]): one GoogleTest
# program per test/*_test.cpp, so that one broken test file does not stop the
# others from building. LABELS are set on every test the programs hold, or,
# with ONLY, on those of the named programs (e.g. ONLY msgq_test). The label
# `tsan` also puts the program on the list tools/test builds for its
# ThreadSanitizer run.
function(lumo_tests)
  if(LUMO_FUZZ OR NOT LUMO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "DEPS;LABELS;ONLY" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    add_executable(${base} ${t})
    target_link_libraries(${base} PRIVATE ${T_DEPS} lumo_test_support GTest::gtest GTest::gtest_main)
    # Sample files are found from the source tree, not from __FILE__, which a
    # compiler cache may have made relative.
    target_compile_definitions(${base} PRIVATE LUMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set(labels "")
    if(NOT T_ONLY OR base IN_LIST T_ONLY)
      set(labels ${T_LABELS})
    endif()
    # Two properties of one value each: a list would not survive the test
    # discovery's quoting.
    set(props ENVIRONMENT "LUMO_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
        ENVIRONMENT_MODIFICATION "LUMO_ROOT=set:${CMAKE_BINARY_DIR}/unit-root")
    if(labels)
      list(APPEND props LABELS "${labels}")
    endif()
    if("tsan" IN_LIST labels)
      set_property(GLOBAL APPEND PROPERTY LUMO_TSAN_TESTS ${base})
    endif()
    # The daemon's static logs open before a test can set its own root: point
    # them at an empty root so a unit test never writes a console's real logs.
    gtest_discover_tests(${base} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endforeach()
endfunction()

# tools/test reads tsan-tests.txt to build only what its ThreadSanitizer run
# needs; written once every folder has declared its tests.
function(lumo_write_tsan_list)
  get_property(names GLOBAL PROPERTY LUMO_TSAN_TESTS)
  file(WRITE ${CMAKE_BINARY_DIR}/tsan-tests.txt "${names}")
endfunction()
get_property(lumo_tsan_deferred GLOBAL PROPERTY LUMO_TSAN_DEFERRED)
if(NOT lumo_tsan_deferred)
  set_property(GLOBAL PROPERTY LUMO_TSAN_DEFERRED TRUE)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lumo_write_tsan_list)
endif()

# lumo_fuzzer(name source DEPS ...): a libFuzzer target, built only with LUMO_FUZZ.
function(lumo_fuzzer name src)
  if(NOT LUMO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "DEPS" ${ARGN})
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY LUMO_FUZZERS ${name})
endfunction()

# lumo_benchmark(name source DEPS ...): a Google Benchmark program (not run by ctest).
function(lumo_benchmark name src)
  if(LUMO_FUZZ OR NOT LUMO_BUILD_TESTS OR NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
