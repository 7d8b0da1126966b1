# Helpers shared by every folder: one static library per src/ folder, one test
# executable per tests/ folder. Sources are picked up by glob so that adding a
# file needs no CMake edit.

function(tz_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
endfunction()

# tz_library(<name> DEPS <libs...>): every .cpp/.h below the current folder.
function(tz_library name)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(pattern IN LISTS A_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT sources MATCHES "\\.cpp")
    list(APPEND sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  tz_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY TZ_LIBS ${name})
endfunction()

# tz_test(<name> DEPS <libs...> [GUI] [SERIAL] [LOCKS ...] [LABELS ...] [TIMEOUT s]): every .cpp
# in the current folder, linked with the shared test support. GUI tests get a
# QApplication and hold the "display" lock; LOCKS names other shared services
# ("pulse", "keyring") that must not be used by two test programs at once. SERIAL
# runs the program alone: for timing checks against the real sound server, which
# a parallel test's load would starve.
function(tz_test name)
  cmake_parse_arguments(A "GUI;SERIAL" "TIMEOUT" "DEPS;LABELS;LOCKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources MATCHES "\\.cpp")
    return()  # no tests in this folder yet
  endif()
  add_executable(${name} ${sources})
  if(A_GUI)
    target_link_libraries(${name} PRIVATE tz_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE tz_test_main)
  endif()
  target_link_libraries(${name} PRIVATE tz_test_support ${A_DEPS})
  tz_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(A_GUI)
    list(APPEND A_LOCKS display)
  endif()
  if(A_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(A_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${A_LOCKS}")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}"
    ENVIRONMENT "TZ_SOURCE_DIR=${PROJECT_SOURCE_DIR};TZ_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
