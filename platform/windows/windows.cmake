# The two driver files, built with Debian's i686 mingw-w64 cross compiler next to the host build:
#   build/windows/brivane.mpd    the Windows 9x build, as the Windows 9x SCSI port layer loads it
#   build/windows/brivanew2.sys  the Windows 2000 build
# Each is a 32-bit kernel-mode PE image of subsystem native whose entry runs MiniportEntry; it
# links no C runtime and imports from SCSIPORT.SYS alone, through an import library made from
# scsiport.def. The compiler is not a CMake language of this project, so every object is a custom
# command (with the compiler's own dependency file).

find_program(MINGW_CXX i686-w64-mingw32-g++)
find_program(MINGW_DLLTOOL i686-w64-mingw32-dlltool)
find_program(MINGW_WINDRES i686-w64-mingw32-windres)
find_program(DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)

set(WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
set(PLATFORM_DIR ${CMAKE_SOURCE_DIR}/platform/windows)

# The version resource takes its version from brivane-sim, built beside the files.
if(NOT MINGW_CXX OR NOT MINGW_DLLTOOL OR NOT MINGW_WINDRES OR NOT DEBIAN_PYTHON3
   OR NOT TARGET brivane-sim)
  message(STATUS "i686 mingw-w64 or python3 not found: the driver files are not built")
  add_custom_target(windows COMMAND ${CMAKE_COMMAND} -E echo
                    "install g++-mingw-w64-i686 (make deps does) and reconfigure" COMMAND false)
  add_custom_target(dist COMMAND ${CMAKE_COMMAND} -E echo "the driver files are not built"
                    COMMAND false)
  return()
endif()

# Kernel-mode code: no exceptions, no unwind tables, no floating point or vector registers, no
# stack probes (the kernel stack is committed), 4-byte stack alignment as the kernel keeps it, and
# loops left as loops (the memory routines would otherwise be turned into calls to themselves).
# The oldest processor Windows 95 runs on is a 386.
set(WINDOWS_CXX_FLAGS
    -std=c++20 -march=i386 -ffreestanding -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -mno-stack-arg-probe
    -mgeneral-regs-only -mpreferred-stack-boundary=2 -fno-tree-loop-distribute-patterns
    -Wall -Wextra -Werror -Wconversion -Wsign-conversion -Wshadow -I${CMAKE_SOURCE_DIR})

# An image linked at the usual driver base, relocatable, with its relocations kept; no C runtime.
# The loader of either host accepts a subsystem version of 4.0.
set(WINDOWS_LINK_FLAGS
    -nostdlib -s -Wl,--subsystem,native:4.0 -Wl,--major-os-version,4 -Wl,--minor-os-version,0
    -Wl,--image-base,0x10000 -Wl,--entry,_DriverEntry@8 -Wl,--file-alignment,0x200
    -Wl,--section-alignment,0x1000 -Wl,--enable-reloc-section -Wl,--dynamicbase
    -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc -Wl,--no-insert-timestamp)

add_custom_command(
  OUTPUT ${WINDOWS_DIR}/libscsiport.a
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WINDOWS_DIR}
  COMMAND ${MINGW_DLLTOOL} --kill-at -d ${PLATFORM_DIR}/scsiport.def -l ${WINDOWS_DIR}/libscsiport.a
  DEPENDS ${PLATFORM_DIR}/scsiport.def
  COMMENT "import library for SCSIPORT.SYS")

# Sources of the platform layer: the entry point, port instructions and the compiler's runtime in
# both builds; the Windows 9x host's services in that build only.
set(WINDOWS_COMMON_SOURCES ${PLATFORM_DIR}/entry.cpp ${PLATFORM_DIR}/port_io.cpp
                           ${PLATFORM_DIR}/runtime.cpp)
set(WINDOWS_WIN9X_SOURCES ${PLATFORM_DIR}/win9x_services.cpp)

# Each file's version resource (windres), its version the one brivane-sim --version prints.
set(RESOURCE_DIR ${WINDOWS_DIR}/resource)
function(add_version_resource file build)
  set(script ${RESOURCE_DIR}/${file}.rc)
  add_custom_command(
    OUTPUT ${script}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RESOURCE_DIR}
    COMMAND ${DEBIAN_PYTHON3} ${PLATFORM_DIR}/version_resource.py --tool $<TARGET_FILE:brivane-sim>
            --file ${file} --build ${build} --out ${script}
    DEPENDS brivane-sim ${PLATFORM_DIR}/version_resource.py
    COMMENT "version resource of ${file}")
  add_custom_command(
    OUTPUT ${RESOURCE_DIR}/${file}.res.o
    COMMAND ${MINGW_WINDRES} -O coff -i ${script} -o ${RESOURCE_DIR}/${file}.res.o
    DEPENDS ${script}
    COMMENT "windres: ${file}")
endfunction()
add_version_resource(brivane.mpd win9x)
add_version_resource(brivanew2.sys win2000)

# One file from the driver and the platform layer at one optimisation level, into OUTPUT_DIR, with
# its objects under OBJECT_DIR; its version resource linked in before the checksum is set.
function(add_windows_driver name file win2000 optimisation output_dir object_dir)
  set(sources ${DRIVER_SOURCES} ${WINDOWS_COMMON_SOURCES})
  if(NOT win2000)
    list(APPEND sources ${WINDOWS_WIN9X_SOURCES})
  endif()
  set(objects)
  foreach(source ${sources})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    set(object ${object_dir}/${relative}.o)
    get_filename_component(object_parent ${object} DIRECTORY)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_parent}
      COMMAND ${MINGW_CXX} ${WINDOWS_CXX_FLAGS} ${optimisation} -DBRIVANE_WIN2000=${win2000} -MD
              -MF ${object}.d
              -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "i686 mingw ${optimisation}: ${name} ${relative}")
    list(APPEND objects ${object})
  endforeach()
  add_custom_command(
    OUTPUT ${output_dir}/${file}
    COMMAND ${MINGW_CXX} ${WINDOWS_LINK_FLAGS} -o ${object_dir}/${file} ${objects}
            ${RESOURCE_DIR}/${file}.res.o ${WINDOWS_DIR}/libscsiport.a
    COMMAND ${DEBIAN_PYTHON3} ${PLATFORM_DIR}/pe_checksum.py ${object_dir}/${file}
            ${output_dir}/${file}
    DEPENDS ${objects} ${RESOURCE_DIR}/${file}.res.o ${WINDOWS_DIR}/libscsiport.a
            ${PLATFORM_DIR}/pe_checksum.py
    COMMENT "linking ${output_dir}/${file}")
endfunction()

add_windows_driver(brivane brivane.mpd 0 -O2 ${WINDOWS_DIR} ${WINDOWS_DIR}/obj/brivane)
add_windows_driver(brivanew2 brivanew2.sys 1 -O2 ${WINDOWS_DIR} ${WINDOWS_DIR}/obj/brivanew2)
# Both files also link unoptimised: code one build does not use must not reach the other build
# at all, rather than be left for the optimiser to drop. These are checks, not deliverables.
set(WINDOWS_O0_DIR ${WINDOWS_DIR}/unoptimised)
add_windows_driver(brivane brivane.mpd 0 -O0 ${WINDOWS_O0_DIR} ${WINDOWS_O0_DIR}/obj/brivane)
add_windows_driver(brivanew2 brivanew2.sys 1 -O0 ${WINDOWS_O0_DIR} ${WINDOWS_O0_DIR}/obj/brivanew2)
add_custom_target(windows ALL DEPENDS ${WINDOWS_DIR}/brivane.mpd ${WINDOWS_DIR}/brivanew2.sys
                                      ${WINDOWS_O0_DIR}/brivane.mpd ${WINDOWS_O0_DIR}/brivanew2.sys)

# The release archive, build/dist/brivane-VERSION.zip (make dist): the two files, the
# installation files, the options reference, the installation guides and SHA256SUMS.
add_custom_target(
  dist
  COMMAND ${DEBIAN_PYTHON3} ${PLATFORM_DIR}/dist.py --tool $<TARGET_FILE:brivane-sim>
          --drivers ${WINDOWS_DIR} --source ${CMAKE_SOURCE_DIR} --out ${CMAKE_BINARY_DIR}/dist
  VERBATIM)
add_dependencies(dist windows brivane-sim)

# The structural check of each file (ctest).
find_program(MINGW_NM i686-w64-mingw32-nm)
foreach(build win9x win2000)
  if(build STREQUAL "win9x")
    set(name brivane)
    set(file brivane.mpd)
  else()
    set(name brivanew2)
    set(file brivanew2.sys)
  endif()
  foreach(dir ${WINDOWS_DIR} ${WINDOWS_O0_DIR})
    set(test windows.structure.${build})
    if("${dir}" STREQUAL "${WINDOWS_O0_DIR}")
      set(test windows.structure.${build}.unoptimised)
    endif()
    add_test(NAME ${test}
             COMMAND ${DEBIAN_PYTHON3} ${PLATFORM_DIR}/check_image.py --build ${build}
                     --image ${dir}/${file} --nm ${MINGW_NM} --objects ${dir}/obj/${name}
                     --tool $<TARGET_FILE:brivane-sim>)
  endforeach()
endforeach()

# The installation files as Wine's setupapi installs them (tests/windows/inf_check.sh), with the
# files just built; it installs Wine when it can and is skipped where it cannot. The installation
# files do not depend on the compiler's flags, so a sanitizer build leaves it out. make wine-check
# runs it alone (ctest -L wine).
if(NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
  add_test(NAME windows.inf
           COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/inf_check.sh ${WINDOWS_DIR} ${PLATFORM_DIR}
                   ${CMAKE_BINARY_DIR}/inf-check)
  set_tests_properties(windows.inf PROPERTIES SKIP_RETURN_CODE 77 LABELS wine TIMEOUT 900)
endif()
