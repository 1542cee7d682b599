# Debian's hardening flags, as dpkg-buildflags gives them with every hardening
# feature on: _FORTIFY_SOURCE, the stack protector, full RELRO with immediate
# binding (-z relro -z now), and PIE (the compiler's default on Debian).
# Optimisation and debug information stay the build type's: -g and -O are
# left out. They apply to the code that goes into the package; tests and
# benchmarks are built without them. Where dpkg-buildflags is not installed
# (another distribution) the build goes on without them; the package build
# always has it, as dpkg-buildpackage is part of the same package.
option(METERING_HEARTBEAT_DEBIAN_HARDENING
       "Build with the hardening flags of dpkg-buildflags, where it is installed" ON)

function(metering_heartbeat_debian_flags kind result)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${DPKG_BUILDFLAGS_EXECUTABLE} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${status}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-g|^-O|^-f(file|debug)-prefix-map=")
  set(${result} ${flags} PARENT_SCOPE)
endfunction()

set(METERING_HEARTBEAT_HARDENING_COMPILE_FLAGS "")
set(METERING_HEARTBEAT_HARDENING_LINK_FLAGS "")
if(METERING_HEARTBEAT_DEBIAN_HARDENING)
  find_program(DPKG_BUILDFLAGS_EXECUTABLE dpkg-buildflags)
endif()
if(METERING_HEARTBEAT_DEBIAN_HARDENING AND NOT DPKG_BUILDFLAGS_EXECUTABLE)
  message(STATUS "Debian hardening flags: none, dpkg-buildflags (package dpkg-dev) is not "
                 "installed")
elseif(METERING_HEARTBEAT_DEBIAN_HARDENING)
  metering_heartbeat_debian_flags(CPPFLAGS cpp_flags)
  metering_heartbeat_debian_flags(CXXFLAGS cxx_flags)
  metering_heartbeat_debian_flags(LDFLAGS linker_flags)
  set(METERING_HEARTBEAT_HARDENING_COMPILE_FLAGS ${cpp_flags} ${cxx_flags})
  set(METERING_HEARTBEAT_HARDENING_LINK_FLAGS ${linker_flags})
  string(JOIN " " shown ${cpp_flags} ${cxx_flags} ${linker_flags})
  message(STATUS "Debian hardening flags: ${shown}")
endif()

# Builds `target` with the hardening flags (when they are on).
function(metering_heartbeat_hardening target)
  target_compile_options(${target} PRIVATE ${METERING_HEARTBEAT_HARDENING_COMPILE_FLAGS})
  target_link_options(${target} PRIVATE ${METERING_HEARTBEAT_HARDENING_LINK_FLAGS})
endfunction()
