# The 32-bit side: the simulated host built with g++ -m32, so that it can map the driver files and
# run their code (porthost/pe, sim/pe), the tests that run the files end to end (tests/pe), and brivane-sim32,
# the command-line host that runs a file (brivane-sim --image hands such runs to it). Only what
# those need is built here: the simulator, both driver builds as libraries (the tests run the
# same cases on them, the tool decodes the adapter record and parses options with them), and
# GoogleTest from Debian's source package (its packaged libraries are 64-bit only). Debian's
# 64-bit Google Benchmark stays out.

# A sanitizer build (make sanitize) builds and tests this side under the sanitizers too, -m32
# with their 32-bit runtimes (lib32asan, lib32ubsan from g++-multilib).
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -m32)
set(CMAKE_REQUIRED_LINK_OPTIONS -m32)
check_cxx_source_compiles("int main() { return sizeof(void*) == 4 ? 0 : 1; }" HOST32_COMPILES)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
set(GTEST_SOURCE_DIR /usr/src/googletest/googletest)

if(NOT HOST32_COMPILES OR NOT EXISTS ${GTEST_SOURCE_DIR}/src/gtest-all.cc)
  message(STATUS "g++ -m32 or the GoogleTest source missing: the 32-bit host is not built")
  return()
endif()

# 64-bit file offsets, as the 64-bit side has them: images past 2 GiB open and seek. SSE2, which
# every processor that runs the 64-bit side has: the 32-bit host moves and compares data with it
# (and its doubles round as the 64-bit side's do) instead of through the x87 unit and 32-bit
# registers.
function(host32 target)
  target_compile_options(${target} PRIVATE -m32 -msse2 -mfpmath=sse)
  target_compile_definitions(${target} PRIVATE _FILE_OFFSET_BITS=64)
  target_link_options(${target} PRIVATE -m32)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

add_library(brivane_porthost32 STATIC ${PORTHOST_SOURCES})
host32(brivane_porthost32)
target_compile_options(brivane_porthost32 PRIVATE ${WARNINGS})

add_library(brivane_sim32 STATIC ${SIM_SOURCES})
host32(brivane_sim32)
target_compile_options(brivane_sim32 PRIVATE ${WARNINGS})
target_link_libraries(brivane_sim32 PUBLIC brivane_porthost32)

foreach(build brivane brivanew2)
  add_library(${build}32 STATIC ${DRIVER_SOURCES})
  host32(${build}32)
  if(build STREQUAL "brivane")
    target_compile_definitions(${build}32 PRIVATE BRIVANE_WIN2000=0)
  else()
    target_compile_definitions(${build}32 PRIVATE BRIVANE_WIN2000=1)
  endif()
  target_compile_options(${build}32 PRIVATE ${WARNINGS} -Wconversion -Wsign-conversion -Wshadow
                                             -fno-exceptions -fno-rtti)
endforeach()

# The PE loader and the port layer's thunks (porthost/pe), which any host that runs a driver file
# uses, and the simulator's side of it (sim/pe): the traps into the simulated services.
file(GLOB PE_LOADER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/porthost/pe/*.cpp)
add_library(brivane_pe_loader32 STATIC ${PE_LOADER_SOURCES})
host32(brivane_pe_loader32)
target_compile_options(brivane_pe_loader32 PRIVATE ${WARNINGS})
# The boundary checks name the driver's routines of one build.
target_compile_definitions(brivane_pe_loader32 PRIVATE BRIVANE_WIN2000=0)

file(GLOB PE_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/pe/*.cpp)
add_library(brivane_pe32 STATIC ${PE_HOST_SOURCES})
host32(brivane_pe32)
target_compile_options(brivane_pe32 PRIVATE ${WARNINGS})
target_compile_definitions(brivane_pe32 PRIVATE BRIVANE_WIN2000=0)
target_link_libraries(brivane_pe32 PUBLIC brivane_pe_loader32 brivane_sim32)

find_package(Threads REQUIRED)
add_library(gtest32 STATIC ${GTEST_SOURCE_DIR}/src/gtest-all.cc ${GTEST_SOURCE_DIR}/src/gtest_main.cc)
host32(gtest32)
# Test code, built for compile time as the 64-bit tests are.
target_compile_options(gtest32 PRIVATE ${TEST_OPTIMIZATION})
target_include_directories(gtest32 PUBLIC ${GTEST_SOURCE_DIR}/include PRIVATE ${GTEST_SOURCE_DIR})
target_link_libraries(gtest32 PUBLIC Threads::Threads)

file(GLOB PE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/pe/*.cpp)
if(PE_TEST_SOURCES)
  add_executable(tests_pe ${PE_TEST_SOURCES})
  host32(tests_pe)
  target_compile_options(tests_pe PRIVATE ${WARNINGS} ${TEST_OPTIMIZATION})
  target_link_options(tests_pe PRIVATE ${TEST_LINK_OPTIONS})
  target_compile_definitions(tests_pe PRIVATE BRIVANE_WINDOWS_DIR="${WINDOWS_DIR}")
  # The traps (in the loader) and both builds call the simulator's services: it comes after them.
  target_link_libraries(tests_pe PRIVATE brivane_pe32 brivane_pe_loader32 brivane32 brivanew232
                                         brivane_sim32 gtest32)
  add_gtest_suites(tests_pe PREFIX "pe.")
endif()

# brivane-sim32: the command-line host with --image; the 64-bit brivane-sim hands such runs to it.
# The commands compile once more, 32-bit, into brivane_tool32, its simulator's part apart as on
# the 64-bit side, and the mapping of a file on the simulated host (tools/image.cpp) apart too:
# brivane-port32 (port/host32.cmake) maps files for real ports with the same commands. Its SCSI
# words come from Debian's i386 libsgutils2 (multiarch), as the 64-bit tool's do.
find_library(SGUTILS2_32 libsgutils2.a PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH)
if(TOOL_SOURCES AND NOT SGUTILS2_32)
  message(STATUS "libsgutils2-dev:i386 missing: brivane-sim32 is not built")
elseif(TOOL_SOURCES)
  set(TOOL_HOST32_SOURCES ${TOOL_LIBRARY_SOURCES})
  list(REMOVE_ITEM TOOL_HOST32_SOURCES ${CMAKE_SOURCE_DIR}/tools/image.cpp)
  add_library(brivane_tool32 STATIC ${TOOL_HOST32_SOURCES})
  host32(brivane_tool32)
  target_compile_options(brivane_tool32 PRIVATE ${WARNINGS})
  target_link_libraries(brivane_tool32 PUBLIC brivane_porthost32 nlohmann_json::nlohmann_json
                                              CLI11::CLI11 ${SGUTILS2_32})
  compile_sources_together(brivane_tool32)
  add_library(brivane_tool_image32 OBJECT ${CMAKE_SOURCE_DIR}/tools/image.cpp)
  host32(brivane_tool_image32)
  target_compile_options(brivane_tool_image32 PRIVATE ${WARNINGS})
  target_compile_definitions(brivane_tool_image32 PRIVATE BRIVANE_PE_HOST=1)
  target_link_libraries(brivane_tool_image32 PUBLIC brivane_pe32 brivane_tool32)
  add_library(brivane_tool_sim32 OBJECT ${TOOL_SIM_SOURCES})
  host32(brivane_tool_sim32)
  target_compile_options(brivane_tool_sim32 PRIVATE ${WARNINGS})
  target_link_libraries(brivane_tool_sim32 PUBLIC brivane_tool32 brivane_sim32)
  compile_sources_together(brivane_tool_sim32)

  add_executable(brivane-sim32 ${CMAKE_SOURCE_DIR}/tools/main.cpp)
  host32(brivane-sim32)
  target_compile_options(brivane-sim32 PRIVATE ${WARNINGS})
  target_link_libraries(brivane-sim32 PRIVATE brivane_tool_sim32 brivane_tool_image32
                                              brivane_tool32 brivane_pe32 brivane_pe_loader32
                                              brivane32 brivanew232 brivane_sim32)
  # Beside brivane-sim, where it looks for it.
  install(TARGETS brivane-sim32 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
include(${CMAKE_SOURCE_DIR}/port/host32.cmake)
if(TARGET brivane-sim32 AND TARGET brivane-sim)
  add_test(NAME pe.tool.image COMMAND ${CMAKE_SOURCE_DIR}/tests/pe/tool_image.sh
                                      $<TARGET_FILE:brivane-sim> ${WINDOWS_DIR})
  if(DEBIAN_PYTHON3)
    add_test(NAME pe.tool.hostile COMMAND ${DEBIAN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/pe/hostile_image.py
                                          $<TARGET_FILE:brivane-sim> ${WINDOWS_DIR})
  endif()
endif()
