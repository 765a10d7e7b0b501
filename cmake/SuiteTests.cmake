# Included by CTest (TEST_INCLUDE_FILES): adds one test per group of up to OLMAR_SUITE_CHUNK cases
# of a GoogleTest suite, each a process that runs its cases in turn. A sanitizer build's process
# costs about a second of start-up and leak scan, so a process per case would spend most of the
# run on that; small groups keep the longest test short enough to spread over the cores.
#
# Set before including: OLMAR_SUITE_EXE (the binary), OLMAR_SUITE_LIST (a cache file),
# OLMAR_SUITE_PROPERTIES (test properties as a list of name/value pairs).
# A group's test is named "<Suite>.<first case>+<more cases>", or "<Suite>.<case>" when alone.

set(OLMAR_SUITE_CHUNK 5)

if(NOT EXISTS "${OLMAR_SUITE_EXE}")
  add_test("${OLMAR_SUITE_EXE}_NOT_BUILT" "${OLMAR_SUITE_EXE}_NOT_BUILT")
  return()
endif()

# The listing is read again only when the binary changed.
if(NOT EXISTS "${OLMAR_SUITE_LIST}" OR "${OLMAR_SUITE_EXE}" IS_NEWER_THAN "${OLMAR_SUITE_LIST}")
  execute_process(COMMAND "${OLMAR_SUITE_EXE}" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(WARNING "${OLMAR_SUITE_EXE} --gtest_list_tests failed (${rc})")
    add_test("${OLMAR_SUITE_EXE}_NOT_LISTED" "${OLMAR_SUITE_EXE}_NOT_LISTED")
    return()
  endif()
  set(out "")
  set(suite "")
  set(group "")
  set(count 0)
  string(REPLACE "\n" ";" lines "${listing}")
  # Writes the pending group as: name, then the filter.
  macro(flush_group)
    if(count GREATER 0)
      list(GET group 0 first)
      math(EXPR more "${count} - 1")
      set(name "${suite}.${first}")
      if(more GREATER 0)
        set(name "${name}+${more}")
      endif()
      list(TRANSFORM group PREPEND "${suite}.")
      string(REPLACE ";" ":" filter "${group}")
      string(APPEND out "olmar_suite_test([==[${name}]==] [==[${filter}]==])\n")
    endif()
    set(group "")
    set(count 0)
  endmacro()
  foreach(line IN LISTS lines)
    # Suite lines start in the first column and end with a dot (a comment may follow for typed
    # and parameterised suites); case lines are indented, a comment may follow the name.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      flush_group()
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)")
      set(case "${CMAKE_MATCH_1}")
      if(NOT case MATCHES "^DISABLED_")
        list(APPEND group "${case}")
        math(EXPR count "${count} + 1")
        if(count EQUAL OLMAR_SUITE_CHUNK)
          flush_group()
        endif()
      endif()
    endif()
  endforeach()
  flush_group()
  file(WRITE "${OLMAR_SUITE_LIST}" "${out}")
endif()

macro(olmar_suite_test name filter)
  add_test("${name}" "${OLMAR_SUITE_EXE}" "--gtest_filter=${filter}")
  if(OLMAR_SUITE_PROPERTIES)
    set_tests_properties("${name}" PROPERTIES ${OLMAR_SUITE_PROPERTIES})
  endif()
endmacro()
include("${OLMAR_SUITE_LIST}")
