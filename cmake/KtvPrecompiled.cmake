# Precompiled headers shared by every library.
# Most of a unit's compile time here is spent reading the standard library
# and Qt headers.  Three precompiled headers, each built once, serve all the
# libraries: the standard headers, those plus Qt Core, and those plus Qt
# Gui and Widgets; a library takes the widest one its links give it.
# GCC checks a header against each unit's macros and options and reads the
# plain header instead where they differ, so a mismatch costs time, never
# correctness.  Tests take the same three with GoogleTest and the test
# folders' header (tests/support/TestPaths.h), which must come first in their
# units; a test without Qt compiles position-independent for an executable,
# so its header is made so too.  Other compilers go without.

set(ktv_pch_std
  <algorithm> <array> <cmath> <cstdint> <cstdio> <cstring> <functional> <map>
  <memory> <optional> <string> <string_view> <unordered_map> <utility> <vector>)
set(ktv_pch_qtcore ${ktv_pch_std}
  <QByteArray> <QFile> <QFileInfo> <QList> <QObject> <QString> <QStringList>)
set(ktv_pch_qtwidgets ${ktv_pch_qtcore}
  <QColor> <QFont> <QImage> <QPainter> <QWidget>)

# Sets VAR to 2 when TARGET's compile sees Qt Widgets, 1 when it sees another
# Qt module, else 0, following the libraries whose usage it inherits; 9 when
# it takes macros from a library, which no shared header was made with.
function(ktv_qt_level target var)
  get_property(known GLOBAL PROPERTY ktv_qt_level_${target} SET)
  if(known)
    get_property(level GLOBAL PROPERTY ktv_qt_level_${target})
    set(${var} ${level} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY ktv_qt_level_${target} 0)  # cycles end here
  set(level 0)
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    if(target MATCHES "^Qt6::(Widgets|PrintSupport)$")
      set(level 2)
    elseif(target MATCHES "^Qt6::")
      set(level 1)
    elseif(NOT target MATCHES "^GTest::")
      # A library whose users compile with macros of its own (such as
      # -D_REENTRANT) that the standard headers may read: no header fits.
      get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
      get_target_property(definitions ${target} INTERFACE_COMPILE_DEFINITIONS)
      if(options MATCHES "(^|;)-D" OR definitions)
        set(level 9)
      endif()
    endif()
  else()
    get_target_property(type ${target} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(usage ${target} INTERFACE_LINK_LIBRARIES)
    if(usage)
      list(APPEND links ${usage})
    endif()
    foreach(link IN LISTS links)
      # pkg-config's imported targets are seen only in their own folder;
      # their flags are in the cache.
      if(link MATCHES "^PkgConfig::(.+)$" AND NOT TARGET ${link})
        if("${${CMAKE_MATCH_1}_CFLAGS_OTHER}" MATCHES "(^|;)-D")
          set(level 9)
        endif()
        continue()
      endif()
      if(link MATCHES "^\\$<LINK_ONLY:" OR NOT TARGET ${link})
        continue()
      endif()
      ktv_qt_level(${link} sub)
      if(sub GREATER level)
        set(level ${sub})
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY ktv_qt_level_${target} ${level})
  set(${var} ${level} PARENT_SCOPE)
endfunction()

function(ktv_collect_targets dir var)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    ktv_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${var} ${targets} PARENT_SCOPE)
endfunction()

# ktv_pch(NAME HEADERS...) with the options that follow it.
function(ktv_pch name)
  add_library(${name} OBJECT ${CMAKE_BINARY_DIR}/ktv_pch_stub.cpp)
  target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

function(ktv_use_precompiled_headers)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/ktv_pch_stub.cpp
       CONTENT "// compiled only to make the precompiled headers\n")
  set(qt_links "" Qt6::Core Qt6::Widgets)
  set(lists ktv_pch_std ktv_pch_qtcore ktv_pch_qtwidgets)
  set(names)
  set(test_names)
  foreach(level RANGE 2)
    list(GET lists ${level} list)
    list(GET qt_links ${level} qt)
    set(name ${list})
    ktv_pch(${name} ${${list}})
    target_link_libraries(${name} PRIVATE ${qt})
    list(APPEND names ${name})
    if(KTV_TESTS)
      string(REPLACE ktv_pch_ ktv_pch_test_ name ${list})
      ktv_pch(${name} ${${list}} <gmock/gmock.h> <gtest/gtest.h> "${CMAKE_SOURCE_DIR}/tests/support/TestPaths.h")
      target_link_libraries(${name} PRIVATE ${qt} GTest::gtest GTest::gmock)
      if(level EQUAL 0)
        set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(${name} PRIVATE -fPIE)
      endif()
      list(APPEND test_names ${name})
    endif()
  endforeach()

  ktv_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR
       target MATCHES "^ktv_pch_")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    if(NOT sources MATCHES "\\.cpp(;|$)")
      continue()
    endif()
    ktv_qt_level(${target} level)
    get_target_property(test ${target} KTV_TEST)
    if(level EQUAL 9)
      if(test)
        target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/TestPaths.h)
      endif()
      continue()
    endif()
    if(test)
      list(GET test_names ${level} pch)
    else()
      list(GET names ${level} pch)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endforeach()
endfunction()
