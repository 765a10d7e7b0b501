# Build speed: compiler cache, linker, precompiled headers and unity builds.
# Included before the components (launcher, linker) and finished after them by
# olmar_speed_up_targets(), which walks every target the components defined.

option(OLMAR_UNITY_BUILD "Compile libraries and test binaries as unity builds (turn off to find a clash)" ON)
option(OLMAR_PCH "Precompiled standard, GoogleTest, POCO and jsoncpp headers" ON)
set(OLMAR_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity file")

# The compiler cache keeps its own folder (outside the build tree). Paths are taken relative to
# the source root and the working folder is not hashed, so clones in different folders share hits.
find_program(CCACHE_PROGRAM ccache)
option(OLMAR_CCACHE "Compile through ccache when it is found" ON)
if(CCACHE_PROGRAM AND OLMAR_CCACHE)
  # pch_defines/time_macros: without them ccache does not cache sources that use a precompiled header.
  set(olmar_launcher env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=1
    "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
    ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${olmar_launcher})
  # ccache hands the compiler source paths relative to the build folder: those become
  # repository-relative too, as the absolute ones do.
  file(RELATIVE_PATH olmar_source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  string(REGEX REPLACE "/+$" "" olmar_source_from_build "${olmar_source_from_build}")
  if(NOT olmar_source_from_build STREQUAL "" AND NOT IS_ABSOLUTE "${olmar_source_from_build}")
    add_compile_options("-fmacro-prefix-map=${olmar_source_from_build}/=")
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${olmar_launcher})
  if(OLMAR_PCH)
    add_compile_options(-fpch-preprocess)
  endif()
endif()

# A faster linker: mold, else lld. On by default when one of them is found.
find_program(MOLD_PROGRAM NAMES mold ld.mold)
find_program(LLD_PROGRAM NAMES ld.lld)
if(MOLD_PROGRAM OR LLD_PROGRAM)
  set(olmar_fast_linker_default ON)
else()
  set(olmar_fast_linker_default OFF)
endif()
option(OLMAR_FAST_LINKER "Link with mold (else lld) when found" ${olmar_fast_linker_default})
if(OLMAR_FAST_LINKER)
  if(MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
    message(STATUS "Linker: mold")
  elseif(LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
    message(STATUS "Linker: lld")
  else()
    message(STATUS "Linker: default (neither mold nor lld found)")
  endif()
endif()

# Every target defined under `dir`, recursively.
function(olmar_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    olmar_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Does `target` link `lib`, directly or through our own libraries? The header sets are built
# against the base library's include folders and definitions.
function(olmar_links target lib out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${t} ${property})
      if(libs)
        if(lib IN_LIST libs)
          set(${out} TRUE PARENT_SCOPE)
          return()
        endif()
        list(APPEND todo ${libs})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Does `target` link the shared test main (directly)?
function(olmar_is_test target out)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(libs AND "olmar_test_main" IN_LIST libs)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(OLMAR_PCH_STD_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
  <deque> <exception> <filesystem> <fstream> <functional> <iostream> <list> <map> <memory>
  <mutex> <set> <sstream> <stdexcept> <string> <system_error> <thread> <utility> <vector>)

# Precompiled headers go by flag set: a header set built with other flags (-O0 vs -O2, -fPIE vs
# -fPIC) is not usable. One set for product libraries, one for test binaries.
function(olmar_make_pch_targets)
  set(pch_dir ${CMAKE_BINARY_DIR}/pch)
  file(MAKE_DIRECTORY ${pch_dir})
  file(CONFIGURE OUTPUT ${pch_dir}/pch_anchor.cpp CONTENT "// Anchor of a precompiled header set.\n")
  file(CONFIGURE OUTPUT ${pch_dir}/pch_main.cpp CONTENT "int main() { return 0; }\n")

  add_library(olmar_pch_lib STATIC ${pch_dir}/pch_anchor.cpp)
  target_link_libraries(olmar_pch_lib PRIVATE base)
  target_precompile_headers(olmar_pch_lib PRIVATE ${OLMAR_PCH_STD_HEADERS}
    <json/json.h> <Poco/Exception.h> <Poco/Net/SocketAddress.h>)

  if(TARGET olmar_test_main)
    add_executable(olmar_pch_test ${pch_dir}/pch_main.cpp)
    target_compile_options(olmar_pch_test PRIVATE -O0)
    target_link_libraries(olmar_pch_test PRIVATE olmar_test_main)
    target_precompile_headers(olmar_pch_test PRIVATE ${OLMAR_PCH_STD_HEADERS}
      <gtest/gtest.h> <json/json.h> <Poco/Exception.h> <Poco/Net/SocketAddress.h>)
  endif()
endfunction()

# Sources compiled on their own in a unity build: each shares a name at file level (in an
# anonymous namespace or a file-level `using`) with another source of its target. Paths from the
# source root.
include(${CMAKE_CURRENT_LIST_DIR}/UnitySkip.cmake)

function(olmar_skip_unity_clashes target)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(src ${sources})
    if(src MATCHES "^\\$<")
      continue()
    endif()
    if(IS_ABSOLUTE "${src}")
      set(abs "${src}")
    else()
      set(abs "${dir}/${src}")
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    if(rel IN_LIST OLMAR_UNITY_SKIP)
      set_source_files_properties(${abs} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

function(olmar_speed_up_targets)
  olmar_collect_targets(${CMAKE_SOURCE_DIR} targets)
  # Every test binary with what it loads: the sanitizer builds build only this.
  set(test_targets)
  foreach(t ${targets})
    olmar_is_test(${t} is_test)
    if(is_test)
      list(APPEND test_targets ${t})
    endif()
  endforeach()
  if(test_targets)
    add_custom_target(olmar_tests)
    add_dependencies(olmar_tests ${test_targets})
  endif()
  if(OLMAR_PCH)
    olmar_make_pch_targets()
  endif()
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(imported ${t} IMPORTED)
    if(imported OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    if(t MATCHES "^olmar_pch_")
      continue()
    endif()
    get_target_property(own_pch ${t} PRECOMPILE_HEADERS)
    get_target_property(own_reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    olmar_is_test(${t} is_test)
    if(OLMAR_UNITY_BUILD)
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OLMAR_UNITY_BATCH_SIZE})
      olmar_skip_unity_clashes(${t})
    endif()
    if(NOT OLMAR_PCH OR own_pch OR own_reuse OR NOT TARGET base)
      continue()
    endif()
    olmar_links(${t} base links_base)
    if(NOT links_base)
      continue()
    endif()
    if(is_test AND TARGET olmar_pch_test)
      target_precompile_headers(${t} REUSE_FROM olmar_pch_test)
    elseif(NOT type STREQUAL "EXECUTABLE")
      # Product libraries and modules: the optimised, position-independent set.
      get_target_property(opts ${t} COMPILE_OPTIONS)
      if(opts AND "-O0" IN_LIST opts)
        continue()
      endif()
      target_precompile_headers(${t} REUSE_FROM olmar_pch_lib)
    endif()
  endforeach()
endfunction()
