# Helpers shared by every folder's CMakeLists.txt.

# Leaks of system libraries (fontconfig's caches kept until exit, ...) are not
# ours; a bare ctest run reports them no more than test.sh does.
set(KTV_LSAN_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")

# Adds every folder below ROOT that holds a CMakeLists.txt, in name order.
function(ktv_add_folders root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
       ${CMAKE_SOURCE_DIR}/${root}/CMakeLists.txt
       ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file IN LISTS lists)
    get_filename_component(dir ${list_file} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# ktv_library(name SOURCES ... [LIBS ...])
# One library per folder; the folder itself is on the include path of
# whoever links it, through the "source" root (#include "platform/...").
# Static, except with KTV_SHARED_LIBS: then every test program shares one copy
# of each library instead of carrying its own (the sanitizer build's programs
# would otherwise fill the disk).  No export symbol is defined, so a library's
# objects compile the same either way and the compiler cache serves both.
# BACK_LIBS: libraries that link this one and are used by it in turn (a codec
# that fills the engine's layer objects, the engine that registers the codec).
# Only static libraries may form such a cycle: a shared build leaves their
# symbols to be bound when the library that links this one is loaded.
function(ktv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;BACK_LIBS" ${ARGN})
  if(KTV_SHARED_LIBS)
    add_library(${name} SHARED ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} ${ARG_BACK_LIBS})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/source)
endfunction()

# ktv_test(name [QT_APP] [SHARDS n] [TIMEOUT s] SOURCES ... [LIBS ...])
# One GoogleTest program, run by ctest as one test.  Tests find the built
# programs through KTV_BIN_DIR, their fixtures through KTV_TEST_DATA and
# their own folder's scripts through KTV_TEST_SOURCE (tests/support/TestPaths.h).
# QT_APP: the test's main makes a QApplication first (widgets, clipboard).
# SHARDS: ctest runs the program as n tests, name.1 ... name.n, each one
# GoogleTest shard of its cases, so that they run in parallel.
# TIMEOUT: seconds a test (or each shard) may take, set from measured times
# with a wide margin (default 600).
function(ktv_test name)
  cmake_parse_arguments(ARG "QT_APP" "SHARDS;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(ARG_QT_APP)
    # The QApplication main is compiled once for every such test.
    if(NOT TARGET ktv_test_qt_main)
      add_library(ktv_test_qt_main OBJECT ${CMAKE_SOURCE_DIR}/tests/support/qt_main.cpp)
      target_link_libraries(ktv_test_qt_main PRIVATE Qt6::Widgets GTest::gtest)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ktv_test_qt_main ${ARG_LIBS} Qt6::Widgets Qt6::Test GTest::gtest GTest::gmock)
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/source ${CMAKE_SOURCE_DIR}/tests)
  # The folders come at run time (support/TestPaths.h), so that the objects
  # carry no path of the checkout and a clone elsewhere reuses them.
  if(NOT TARGET ktv_test_paths)
    add_library(ktv_test_paths OBJECT ${CMAKE_SOURCE_DIR}/tests/support/TestPaths.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ktv_test_paths)
  target_compile_options(${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/TestPaths.h)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE KTV_TEST_FOLDER="${folder}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set(environment "QT_QPA_PLATFORM=offscreen;${KTV_LSAN_ENVIRONMENT};KTV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;KTV_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
  if(NOT ARG_SHARDS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${ARG_TIMEOUT})
    return()
  endif()
  foreach(shard RANGE 1 ${ARG_SHARDS})
    math(EXPR index "${shard} - 1")
    add_test(NAME ${name}.${shard} COMMAND ${name})
    set_tests_properties(${name}.${shard} PROPERTIES
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}"
      TIMEOUT ${ARG_TIMEOUT})
  endforeach()
endfunction()

# ktv_fuzz(name SOURCES ... [LIBS ...] CORPUS dir)
# A fuzz entry point (LLVMFuzzerTestOneInput).  In a fuzz build (KTV_FUZZ,
# clang) it becomes a libFuzzer program; in every other test build it is
# linked with a small driver instead.  Either way ctest replays the corpus
# (seeds and past crashes), so the corpus runs also where clang is absent.
function(ktv_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(KTV_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(replay_args -runs=0)
    add_dependencies(ktv_fuzz_all ${name})
  elseif(KTV_TESTS)
    # The corpus driver is compiled once for every target.
    if(NOT TARGET ktv_fuzz_replay_main)
      add_library(ktv_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ktv_fuzz_replay_main)
    set(replay_args)
  else()
    return()
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/source)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(KTV_TESTS)
    add_test(NAME ${name} COMMAND ${name} ${replay_args} ${CMAKE_SOURCE_DIR}/${ARG_CORPUS})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${KTV_LSAN_ENVIRONMENT}")
  endif()
endfunction()

# ktv_bench(name SOURCES ... [LIBS ...])
function(ktv_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/source)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# ktv_automoc_where_needed()
# moc runs only for the targets whose sources, or the headers beside them,
# declare a QObject class; every other target is spared an autogen step and
# an empty object.  Called once the folders are added.
function(ktv_automoc_where_needed)
  get_property(dirs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(dir IN LISTS dirs)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(automoc ${target} AUTOMOC)
      if(NOT automoc)
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      set(needed OFF)
      foreach(source IN LISTS sources)
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
        get_filename_component(base_dir ${path} DIRECTORY)
        get_filename_component(base ${path} NAME_WE)
        foreach(file IN ITEMS ${path} ${base_dir}/${base}.h)
          if(EXISTS ${file})
            file(STRINGS ${file} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA" LIMIT_COUNT 1)
            if(hits)
              set(needed ON)
              break()
            endif()
          endif()
        endforeach()
        if(needed)
          break()
        endif()
      endforeach()
      if(NOT needed)
        set_target_properties(${target} PROPERTIES AUTOMOC OFF)
      endif()
    endforeach()
  endforeach()
endfunction()
