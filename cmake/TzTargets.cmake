# Helpers shared by every folder: one static library per src/ folder, one test
# executable per tests/ folder. Sources are picked up by glob so that adding a
# file needs no CMake edit.

function(tz_warnings target)
  # libstdc++ 12's std::stable_sort calls the deprecated get_temporary_buffer: a warning, not an error.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers
                                           -Wno-error=deprecated-declarations)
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

# tz_test(<name> DEPS <libs...> [FILES <globs...>] [GUI] [SERIAL] [LOCKS ...] [LABELS ...] [TIMEOUT s]):
# one test executable of the current folder, linked with the shared test support.
#
# Split a folder's tests by the services they need, so that pure logic never
# waits behind tests that hold a shared service: give each service-bound
# executable its FILES (globs in the folder, e.g. PulseAudio*Test.cpp); the
# tz_test without FILES takes every .cpp of the folder that no earlier tz_test
# of the folder claimed. The folder's headers go to each of them.
#
# GUI tests get a QApplication and hold the "display" lock; LOCKS names other
# shared services ("pulse", "keyring", "session-bus") that must not be used by
# two test programs at once. SERIAL runs the program alone: for timing checks
# against the real sound server, which a parallel test's load would starve.
function(tz_test name)
  cmake_parse_arguments(A "GUI;SERIAL" "TIMEOUT" "DEPS;LABELS;LOCKS;FILES" ${ARGN})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  get_directory_property(claimed TZ_CLAIMED_TEST_SOURCES)
  if(A_FILES)
    set(sources "")
    foreach(pattern IN LISTS A_FILES)
      file(GLOB matched CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
      if(NOT matched)
        message(FATAL_ERROR "tz_test(${name}): no file matches ${pattern}")
      endif()
      list(APPEND sources ${matched})
    endforeach()
    list(REMOVE_DUPLICATES sources)
    foreach(source IN LISTS sources)
      if(source IN_LIST claimed)
        message(FATAL_ERROR "tz_test(${name}): ${source} already belongs to another test executable")
      endif()
    endforeach()
    list(APPEND claimed ${sources})
    set_directory_properties(PROPERTIES TZ_CLAIMED_TEST_SOURCES "${claimed}")
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(source IN LISTS claimed)
      list(REMOVE_ITEM sources ${source})
    endforeach()
  endif()
  if(NOT sources)
    return()  # no tests in this folder yet
  endif()
  list(APPEND sources ${headers})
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
