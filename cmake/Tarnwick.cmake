# Shared helpers for the project's CMake files.

# tarnwick_add_tests(<name> LIBS <libs...> [SOURCES <extra sources>] [SHARDS <n>])
# One test binary per library: every tests/*.cpp beside the calling CMakeLists.txt. With
# SHARDS, CTest runs the binary as n entries side by side, each a share of its tests
# (GoogleTest's own sharding), so one long binary is not the whole suite's critical path.
function(tarnwick_add_tests name)
  if(NOT TARNWICK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "SHARDS" "LIBS;SOURCES;PROPERTIES" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name} ${test_sources} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(index RANGE ${last})
    if(T_SHARDS EQUAL 1)
      set(entry ${name})
    else()
      math(EXPR number "${index} + 1")
      set(entry ${name}_${number}of${T_SHARDS})
    endif()
    add_test(NAME ${entry} COMMAND ${name} --gtest_brief=1)
    if(T_SHARDS GREATER 1)
      set_property(TEST ${entry} PROPERTY ENVIRONMENT GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${index})
    endif()
    # A bound for a binary that hangs, far above what a whole run takes on a loaded two-core
    # machine with every binary running at once (the git tests start some ten thousand git
    # processes, and a process start is slow in a virtual machine).
    set_tests_properties(${entry} PROPERTIES TIMEOUT 3000 ${T_PROPERTIES})
  endforeach()
endfunction()

# tarnwick_embed_files(<out.cpp> <symbol>=<path>...): each file's bytes as a constant array
# <symbol>_data with its length <symbol>_size.
function(tarnwick_embed_files out)
  set(deps "")
  foreach(pair ${ARGN})
    string(FIND "${pair}" "=" eq)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${pair}" ${start} -1 path)
    list(APPEND deps ${path})
  endforeach()
  string(REPLACE ";" "|" inputs "${ARGN}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DINPUTS=${inputs}" -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/embed.cmake ${deps}
    VERBATIM)
endfunction()

# tarnwick_library(<name> [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]): a static library of every
# src/*.cpp (recursively) beside the calling CMakeLists.txt, headers under include/.
function(tarnwick_library name)
  cmake_parse_arguments(L "" "" "PUBLIC_LIBS;PRIVATE_LIBS;SOURCES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  list(APPEND sources ${L_SOURCES})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${L_PUBLIC_LIBS})
  endif()
endfunction()
