# Included by CTest after a test binary's own listing (TEST_INCLUDE_FILES, written by
# tests/CMakeLists.txt): labels each of the binary's tests `unit` or `system` by its suite's name,
# so a test nobody labelled gets the binary's default. `./test.sh --unit` runs the `unit` ones.
#
# Set before including: OLMAR_LABEL_TESTS (the binary's test names), OLMAR_LABEL_DEFAULT (`unit`,
# or `system` for a binary whose tests are all system tests), OLMAR_LABEL_SYSTEM (a regular
# expression matching the names of the system suites).

set(olmar_unit_tests "")
set(olmar_system_tests "")
foreach(test IN LISTS OLMAR_LABEL_TESTS)
  set(label ${OLMAR_LABEL_DEFAULT})
  if(label STREQUAL "unit")
    # "<Suite>.<case>", "<prefix>/<Suite>.<case>/<value>" or "<Suite>/<n>.<case>": any part of
    # what stands before the first dot may be the suite.
    string(REGEX REPLACE "\\..*$" "" suite "${test}")
    string(REPLACE "/" ";" parts "${suite}")
    foreach(part IN LISTS parts)
      if(part MATCHES "${OLMAR_LABEL_SYSTEM}")
        set(label system)
      endif()
    endforeach()
  endif()
  list(APPEND olmar_${label}_tests "${test}")
endforeach()
foreach(label unit system)
  if(olmar_${label}_tests)
    set_tests_properties(${olmar_${label}_tests} PROPERTIES LABELS ${label})
  endif()
endforeach()
