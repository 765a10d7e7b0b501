# Included by CTest (TEST_INCLUDE_FILES): adds one test per group of up to OLMAR_SUITE_CHUNK cases
# of a GoogleTest suite, each a process that runs its cases in turn. A sanitizer build's process
# costs about a second of start-up and leak scan, so a process per case would spend most of the
# run on that; small groups keep the longest test short enough to spread over the cores.
#
# Set before including: OLMAR_SUITE_EXE (the binary), OLMAR_SUITE_LIST (a cache file),
# OLMAR_SUITE_PROPERTIES (test properties as a list of name/value pairs), OLMAR_SUITE_LAUNCHER (a
# command the test runs under, or empty).
# The names of the tests go to <binary name>_TESTS, as GoogleTest's discovery leaves them, for the
# labels (cmake/TestLabels.cmake).
# A group's test is named "<Suite>.<first case>+<more cases>", or "<Suite>.<case>" when alone.

set(OLMAR_SUITE_CHUNK 5)
# Suites whose groups take a minute or more under a sanitizer start first (COST), so that the run
# does not end waiting for one long group alone; the fault matrices, whose cases take a minute
# each there, also run a process per case.
set(OLMAR_SUITE_LONG "^(CalendarCloudTest|AlbumStorageTest|UploadDocTest|CaldavMirror|DownloadTest|DiskTest|PortLinkTest|NotePushFaults|NoteUpload|FirstSyncTimeout|DownloadDocTest|FirstSync|WebSocketTest|LoggerConfig|VaulthostBackup|SlowReaderTest|AlbumFeedTest|DocumentsTest)$")
set(OLMAR_SUITE_MATRIX "^(PassFaultMatrix|ItemFaultMatrix|ToDoFaults|NoteQuitFaults|FirstSyncRerun|NotePassRerun)$")

if(NOT EXISTS "${OLMAR_SUITE_EXE}")
  add_test("${OLMAR_SUITE_EXE}_NOT_BUILT" "${OLMAR_SUITE_EXE}_NOT_BUILT")
  return()
endif()

# The listing is read again only when the binary or this file changed.
if(NOT EXISTS "${OLMAR_SUITE_LIST}" OR "${OLMAR_SUITE_EXE}" IS_NEWER_THAN "${OLMAR_SUITE_LIST}" OR
   "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${OLMAR_SUITE_LIST}")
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
      string(APPEND out "olmar_suite_test([==[${name}]==] [==[${filter}]==] ${long})\n")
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
      set(chunk ${OLMAR_SUITE_CHUNK})
      set(long 0)
      # A parameterised suite's name is "<prefix>/<suite>": the suite itself decides.
      string(REGEX REPLACE "^.*/" "" plain_suite "${suite}")
      if(plain_suite MATCHES "${OLMAR_SUITE_MATRIX}")
        set(chunk 1)
        set(long 1)
      elseif(plain_suite MATCHES "${OLMAR_SUITE_LONG}")
        set(long 1)
      endif()
    elseif(line MATCHES "^  ([^ ]+)")
      set(case "${CMAKE_MATCH_1}")
      if(NOT case MATCHES "^DISABLED_")
        list(APPEND group "${case}")
        math(EXPR count "${count} + 1")
        if(count EQUAL chunk)
          flush_group()
        endif()
      endif()
    endif()
  endforeach()
  flush_group()
  file(WRITE "${OLMAR_SUITE_LIST}" "${out}")
endif()

get_filename_component(olmar_suite_binary "${OLMAR_SUITE_EXE}" NAME)
set(${olmar_suite_binary}_TESTS "")
macro(olmar_suite_test name filter long)
  add_test("${name}" ${OLMAR_SUITE_LAUNCHER} "${OLMAR_SUITE_EXE}" "--gtest_filter=${filter}")
  list(APPEND ${olmar_suite_binary}_TESTS "${name}")
  if(OLMAR_SUITE_PROPERTIES)
    set_tests_properties("${name}" PROPERTIES ${OLMAR_SUITE_PROPERTIES})
  endif()
  if(${long})
    set_tests_properties("${name}" PROPERTIES COST 1000)
  endif()
endmacro()
include("${OLMAR_SUITE_LIST}")
