# Helpers shared by every subsystem's CMakeLists.txt.

set(ZEMTAR_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter
    -Wno-missing-field-initializers)

# Adds every immediate subdirectory that has a CMakeLists.txt, in name order.
function(zemtar_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# zemtar_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per subsystem or platform concern. Include paths are
# rooted at the repository, so headers are included as "base/log.h".
function(zemtar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${ZEMTAR_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Keeps the listed sources optimised in every build type. The guest dispatch
# path depends on sibling calls being turned into jumps; see docs/build.md.
function(zemtar_always_optimise)
  set_source_files_properties(${ARGN} PROPERTIES
    COMPILE_OPTIONS "-O2;-foptimize-sibling-calls;-fno-omit-frame-pointer")
endfunction()

# zemtar_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [PROPERTIES ...])
function(zemtar_test name)
  if(NOT ZEMTAR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ZEMTAR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  # An empty LABELS value would vanish from the list and leave LABELS to take
  # the next property's name as its value.
  set(label_property)
  if(ARG_LABELS)
    set(label_property LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${label_property} ${ARG_PROPERTIES})
endfunction()

# zemtar_bench(<name> SOURCES ... [DEPS ...])
function(zemtar_bench name)
  if(NOT ZEMTAR_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ZEMTAR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
