# vk_add_library(<name> SOURCES ... [LIBS ...]): one static library per subsystem.
function(vk_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

set(VK_CORPUS_DIR "${PROJECT_SOURCE_DIR}/../shared/corpus" CACHE PATH "Real sample files that tests read when present")

# Tests keep their runtime files (instance locks and channels, the debug-log socket) in the build
# folder: nothing is left in /tmp, and nothing reaches a program the developer has running.
set(VK_TEST_RUNTIME_DIR "${CMAKE_BINARY_DIR}/test-runtime")
file(MAKE_DIRECTORY "${VK_TEST_RUNTIME_DIR}")
# Qt takes a runtime folder only when it is private, and makes /tmp/runtime-<user> otherwise.
file(CHMOD "${VK_TEST_RUNTIME_DIR}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(VK_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${VK_TEST_RUNTIME_DIR}")

# vk_add_test(<name> SOURCES ... [LIBS ...]): one GoogleTest executable, registered with CTest.
function(vk_add_test name)
  cmake_parse_arguments(A "" "SHARDS" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    return()
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    VK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VK_CORPUS_DIR="${VK_CORPUS_DIR}"
    VK_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>)
  # One CTest entry per executable: each test process pays the sanitizer and library start-up
  # once, not once per test case.
  # A long program runs as SHARDS entries, each a slice of its cases (Google Test's sharding), so
  # that the slices run side by side and none comes near the timeout.
  if(A_SHARDS)
    math(EXPR last "${A_SHARDS} - 1")
    foreach(i RANGE ${last})
      # Each slice has a runtime folder of its own: its instance lock and log channel are its own.
      set(runtime "${VK_TEST_RUNTIME_DIR}/${name}_${i}")
      file(MAKE_DIRECTORY "${runtime}")
      file(CHMOD "${runtime}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
      add_test(NAME ${name}_${i} COMMAND ${name})
      set_tests_properties(${name}_${i} PROPERTIES
        ENVIRONMENT
          "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${runtime};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${i}"
        TIMEOUT ${VK_TEST_TIMEOUT})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${VK_TEST_ENVIRONMENT}" TIMEOUT ${VK_TEST_TIMEOUT})
  endif()
endfunction()

# vk_add_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program, never run as a test.
function(vk_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# vk_add_fuzzer(<name> SOURCES ... [LIBS ...] [SEEDS dir]): a libFuzzer target (clang, -DVK_FUZZ=ON).
# In every other build the same entry point is linked with a replay driver and registered as a test
# that runs it over its seed corpus, under the sanitizers when they are on; an input that runs
# longer than VK_FUZZ_INPUT_TIMEOUT seconds fails the test and is named (a hang, not a slow CI).
function(vk_add_fuzzer name)
  cmake_parse_arguments(A "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(VK_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # Listed for the "fuzzers" target and the campaign script (fuzz/CMakeLists.txt).
    set_property(GLOBAL APPEND PROPERTY VK_FUZZERS "${name}")
    set_property(GLOBAL APPEND PROPERTY VK_FUZZER_LINES "${name} $<TARGET_FILE:${name}> ${A_SEEDS}")
  elseif(VK_TESTS AND A_SEEDS)
    add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    add_test(NAME ${name}.seeds COMMAND ${name} -timeout=${VK_FUZZ_INPUT_TIMEOUT} ${A_SEEDS})
    set_tests_properties(${name}.seeds PROPERTIES ENVIRONMENT "${VK_TEST_ENVIRONMENT}" TIMEOUT 600)
  else()
    return()
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt.
function(vk_add_child_folders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vk_add_folder_library(<name> [LIBS ...] [QT]): the static library of one subsystem folder, made of
# every .cpp in the folder (none yet: no library). QT turns on moc/uic with the forms/ folder.
function(vk_add_folder_library name)
  cmake_parse_arguments(A "QT" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(A_QT)
    find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(APPEND sources ${headers})
  endif()
  vk_add_library(${name} SOURCES ${sources} LIBS ${A_LIBS})
  if(A_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON
      AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/forms)
  endif()
endfunction()

# The soname of the shared library at `path` (read from its dynamic section), for a library the
# program loads by name on first use instead of linking; empty when it has none.
function(vk_library_soname out path)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${path} OUTPUT_VARIABLE headers ERROR_QUIET)
  string(REGEX MATCH "SONAME +([^ \n]+)" match "${headers}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
