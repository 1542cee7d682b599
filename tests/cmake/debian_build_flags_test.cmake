# cmake/DebianBuildFlags.cmake on a machine without dpkg-buildflags: no flags
# and no error; and, where dpkg-buildflags is installed, its hardening flags.
# Run as `cmake -DSOURCE_DIR=... -DSCRATCH=... -P debian_build_flags_test.cmake`.
set(module ${SOURCE_DIR}/cmake/DebianBuildFlags.cmake)

# Each case includes the module in a cmake process of its own, with PATH as
# given, and prints the flags it chose.
file(MAKE_DIRECTORY ${SCRATCH})
file(WRITE ${SCRATCH}/probe.cmake "include(${module})\n"
     "message(\"compile=\${METERING_HEARTBEAT_HARDENING_COMPILE_FLAGS}\")\n"
     "message(\"link=\${METERING_HEARTBEAT_HARDENING_LINK_FLAGS}\")\n")
function(probe path result)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${path} ${CMAKE_COMMAND} -P
                          ${SCRATCH}/probe.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the module failed with PATH=${path}:\n${out}")
  endif()
  set(${result} "${out}" PARENT_SCOPE)
endfunction()

probe(${SCRATCH}/empty-path without)
if(NOT without MATCHES "compile=\n" OR NOT without MATCHES "link=\n")
  message(FATAL_ERROR "without dpkg-buildflags the module still chose flags:\n${without}")
endif()

find_program(dpkg_buildflags dpkg-buildflags)
if(dpkg_buildflags)
  get_filename_component(directory ${dpkg_buildflags} DIRECTORY)
  probe("${directory}:$ENV{PATH}" with)
  foreach(flag -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wl,-z,now)
    string(FIND "${with}" "${flag}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "with dpkg-buildflags the module did not choose ${flag}:\n${with}")
    endif()
  endforeach()
endif()
