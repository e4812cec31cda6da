# brivane-port32: the driver files on real ports. The 64-bit brivane-port hands a run with --image
# to it, as brivane-sim hands one to brivane-sim32. The real-port frame of port/ and the commands
# (brivane_tool32), 32-bit, with the PE loader, the thunks and the traps (brivane_pe_loader32) and
# the file's mapping for this host (port/file); the linked builds 32-bit for their option parsers
# and adapter-record layouts, which the files share. Static, so that it runs in the QEMU check's
# bare initramfs beside brivane-port. Included from sim/pe/host32.cmake once the 32-bit libraries
# exist.
if(NOT TARGET brivane_tool32 OR NOT PORT_SOURCES OR NOT TARGET brivane-port)
  return()
endif()

file(GLOB PORT_FILE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/port/file/*.cpp)
add_executable(brivane-port32 ${PORT_SOURCES} ${PORT_FILE_SOURCES})
host32(brivane-port32)
target_compile_options(brivane-port32 PRIVATE ${WARNINGS})
compile_sources_together(brivane-port32)
target_link_libraries(brivane-port32 PRIVATE brivane_pe_loader32 brivane_tool32 brivane_porthost32
                                             brivane32 brivanew232)
if(NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
  target_link_options(brivane-port32 PRIVATE -static)
endif()
# brivane-port finds it beside itself, built and installed.
add_dependencies(brivane-port brivane-port32)
install(TARGETS brivane-port32 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# brivane-port --image refuses bad driver files as brivane-sim does, before touching a port.
if(TARGET brivane-sim32)
  add_test(NAME port.image COMMAND ${CMAKE_SOURCE_DIR}/tests/port/image.sh
                                   $<TARGET_FILE:brivane-port> $<TARGET_FILE:brivane-sim> ${WINDOWS_DIR})
  set_tests_properties(port.image PROPERTIES SKIP_RETURN_CODE 77)
endif()
