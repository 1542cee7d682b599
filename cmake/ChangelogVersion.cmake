# The build's version and the month its man page is dated, both from the
# changelog the tree is built with: scripts/build-changelog.sh prints it (a
# release's as written, a snapshot's with its own top entry), so that a plain
# build's --version is the version its packages would have. debian/changelog
# is the one place that names the version. That changelog is kept in the build
# folder, where the version tests read it.
find_program(DPKG_PARSECHANGELOG_EXECUTABLE dpkg-parsechangelog REQUIRED)

set(METERING_HEARTBEAT_BUILD_CHANGELOG ${PROJECT_BINARY_DIR}/changelog)
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-changelog.sh ${PROJECT_SOURCE_DIR}
                OUTPUT_FILE ${METERING_HEARTBEAT_BUILD_CHANGELOG} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scripts/build-changelog.sh failed: ${status}")
endif()

function(metering_heartbeat_changelog_field field result)
  execute_process(
    COMMAND ${DPKG_PARSECHANGELOG_EXECUTABLE} -l ${METERING_HEARTBEAT_BUILD_CHANGELOG} -S ${field}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR value STREQUAL "")
    message(FATAL_ERROR "dpkg-parsechangelog found no ${field} in ${METERING_HEARTBEAT_BUILD_CHANGELOG}")
  endif()
  set(${result} "${value}" PARENT_SCOPE)
endfunction()

metering_heartbeat_changelog_field(Version METERING_HEARTBEAT_VERSION)
# The date is "Day, DD Mon YYYY HH:MM:SS +ZZZZ", always in English; the man
# page's is "Month YYYY", in the entry's own time zone.
metering_heartbeat_changelog_field(Date changelog_date)
set(month_names January February March April May June July August September October November
                December)
if(changelog_date MATCHES "^[A-Za-z]+, +[0-9]+ ([A-Z][a-z][a-z]) ([0-9]+) ")
  set(changelog_year ${CMAKE_MATCH_2})
  foreach(month IN LISTS month_names)
    string(SUBSTRING ${month} 0 3 abbreviation)
    if(abbreviation STREQUAL CMAKE_MATCH_1)
      set(METERING_HEARTBEAT_MAN_DATE "${month} ${changelog_year}")
    endif()
  endforeach()
endif()
if(NOT METERING_HEARTBEAT_MAN_DATE)
  message(FATAL_ERROR "the changelog's date '${changelog_date}' names no month and year")
endif()
message(STATUS "metering-heartbeat version ${METERING_HEARTBEAT_VERSION}")

# A new commit or another checkout changes the version: configured again then.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog)
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE head_log
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(EXISTS "${head_log}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
  endif()
endif()
