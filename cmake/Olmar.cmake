# Shared build helpers.

macro(olmar_optional_subdir dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()

# A module: a shared object named as the product names it ("libX.dylib"), base linked in,
# only CreateModule/DestoryModule (and named C exports) visible.
function(olmar_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "lib" SUFFIX ".dylib" OUTPUT_NAME ${name})
  target_link_libraries(${name} PRIVATE base ${M_LIBS})
  target_link_options(${name} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined")
endfunction()

# A GoogleTest binary; each test case runs as its own CTest test with HOME set to a fresh folder
# by the shared test main (with OLMAR_TEST_PER_SUITE, each suite). LAUNCHER: a command every test
# process runs under (for example a virtual display of its own).
function(olmar_test name)
  cmake_parse_arguments(T "PER_CASE" "" "SOURCES;LIBS;DEPENDS;PROPERTIES;LAUNCHER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Test code is not optimised: it builds in half the time and the product code it links keeps
  # its own flags.
  target_compile_options(${name} PRIVATE -O0)
  # A test file keeps its helpers in `namespace { namespace OLMAR_UNITY_ID {`: in a unity build the
  # name differs per file, so files of one binary may use the same helper names.
  set_target_properties(${name} PROPERTIES UNITY_BUILD_UNIQUE_ID OLMAR_UNITY_ID)
  # Every test case is a process of its own: a position-dependent binary starts without the
  # millions of load-time relocations a sanitizer build's globals would otherwise need.
  target_link_options(${name} PRIVATE -no-pie)
  target_link_libraries(${name} PRIVATE olmar_test_main ${T_LIBS})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(T_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_LAUNCHER}")
  endif()
  # PER_CASE: the cases rely on a process each (per-process singletons).
  if(OLMAR_TEST_PER_SUITE AND NOT T_PER_CASE)
    # One test per suite (cmake/SuiteTests.cmake), listed when CTest runs, as the per-case form is.
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
    set(props TIMEOUT 900 ${T_PROPERTIES})
    file(GENERATE OUTPUT "${include_file}" CONTENT
"set(OLMAR_SUITE_EXE [==[$<TARGET_FILE:${name}>]==])
set(OLMAR_SUITE_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_list.cmake]==])
set(OLMAR_SUITE_PROPERTIES [==[${props}]==])
set(OLMAR_SUITE_LAUNCHER [==[${T_LAUNCHER}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/SuiteTests.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
  endif()
endfunction()

function(olmar_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
  if(B_DEPENDS)
    add_dependencies(${name} ${B_DEPENDS})
  endif()
endfunction()

# One test binary, `name`, from every test_<name>.cpp of the calling folder (a unity build
# compiles them a batch at a time). OPTIONAL_DEPENDS lists modules loaded at run time when they are
# part of this build. RECURSE also takes the test files of its subfolders (tests that mirror a
# component's folders).
function(olmar_test_folder name)
  cmake_parse_arguments(P "RECURSE;PER_CASE" "" "LIBS;DEPENDS;OPTIONAL_DEPENDS;PROPERTIES" ${ARGN})
  set(deps ${P_DEPENDS})
  foreach(mod ${P_OPTIONAL_DEPENDS})
    if(TARGET ${mod})
      list(APPEND deps ${mod})
    endif()
  endforeach()
  if(P_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  endif()
  list(SORT sources)
  set(per_case "")
  if(P_PER_CASE)
    set(per_case PER_CASE)
  endif()
  olmar_test(${name} ${per_case} SOURCES ${sources} LIBS ${P_LIBS} DEPENDS ${deps} PROPERTIES ${P_PROPERTIES})
endfunction()
