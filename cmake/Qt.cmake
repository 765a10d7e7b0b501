# The desktop programs' Qt frame. Each program is a static core library holding all its classes,
# forms and resources (moc, uic and rcc run on that library alone, so every header is moc'd once)
# and a tiny main; its tests link the same core. Qt targets share two precompiled header sets of
# their own (product flags; test flags with GoogleTest).
find_package(Qt5 5.15 QUIET COMPONENTS Core Gui Widgets Network WebSockets Concurrent DBus Svg)
if(NOT Qt5_FOUND)
  message(STATUS "Qt 5.15 not found: the desktop programs are left out")
  set(OLMAR_QT OFF)
  return()
endif()
set(OLMAR_QT ON)
set(OLMAR_QT_LIBS Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Network Qt5::WebSockets Qt5::Concurrent
  Qt5::DBus Qt5::Svg)

set(OLMAR_QT_PCH_HEADERS
  <algorithm> <atomic> <functional> <memory> <mutex> <string> <thread> <vector>
  <QtCore/QByteArray> <QtCore/QDebug> <QtCore/QDir> <QtCore/QFile> <QtCore/QJsonDocument>
  <QtCore/QJsonObject> <QtCore/QObject> <QtCore/QSettings> <QtCore/QString> <QtCore/QStringList>
  <QtCore/QTimer> <QtWidgets/QApplication> <QtWidgets/QLabel> <QtWidgets/QMainWindow>
  <QtWidgets/QPushButton> <QtWidgets/QWidget>)

# The product set, made once by the first core library.
function(olmar_qt_pch_product target)
  if(NOT OLMAR_PCH)
    return()
  endif()
  if(NOT TARGET olmar_pch_qt)
    set(pch_dir ${CMAKE_BINARY_DIR}/pch)
    file(MAKE_DIRECTORY ${pch_dir})
    file(CONFIGURE OUTPUT ${pch_dir}/pch_qt_anchor.cpp CONTENT "// Anchor of the Qt header set.\n")
    add_library(olmar_pch_qt STATIC ${pch_dir}/pch_qt_anchor.cpp)
    target_link_libraries(olmar_pch_qt PRIVATE ${OLMAR_QT_LIBS} base)
    target_precompile_headers(olmar_pch_qt PRIVATE ${OLMAR_QT_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM olmar_pch_qt)
endfunction()

# The test set (unoptimised, with GoogleTest), made once by the first Qt test binary.
function(olmar_qt_pch_test target)
  if(NOT OLMAR_PCH)
    return()
  endif()
  if(NOT TARGET olmar_pch_qt_test)
    set(pch_dir ${CMAKE_BINARY_DIR}/pch)
    file(MAKE_DIRECTORY ${pch_dir})
    file(CONFIGURE OUTPUT ${pch_dir}/pch_qt_main.cpp CONTENT "int main() { return 0; }\n")
    add_executable(olmar_pch_qt_test ${pch_dir}/pch_qt_main.cpp)
    target_compile_options(olmar_pch_qt_test PRIVATE -O0)
    target_link_options(olmar_pch_qt_test PRIVATE -no-pie)
    target_link_libraries(olmar_pch_qt_test PRIVATE olmar_test_main ${OLMAR_QT_LIBS})
    target_precompile_headers(olmar_pch_qt_test PRIVATE ${OLMAR_QT_PCH_HEADERS} <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} REUSE_FROM olmar_pch_qt_test)
endfunction()

# A program's core: a static library of all its sources, forms (.ui) and resources (.qrc).
function(olmar_qt_core name)
  cmake_parse_arguments(C "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${C_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${OLMAR_QT_LIBS} base ${C_LIBS})
  olmar_qt_pch_product(${name})
endfunction()

# The program itself: its main and the core.
function(olmar_qt_program name)
  cmake_parse_arguments(P "" "" "SOURCES;CORE" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_CORE})
endfunction()
