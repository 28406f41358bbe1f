# Makes the release ZIP <BUILD_DIR>/<NAME>.zip: installs the component
# Runtime, stripped, into the folder <BUILD_DIR>/<NAME>/ and zips that folder.
# Run by the package target of cmake/Packaging.cmake, in BUILD_DIR, with
# TZ=UTC; given BUILD_DIR, CONFIG, NAME, RELEASE_EPOCH and STRIP_NONDETERMINISM.
#
# Reproducible: the same input files give the same bytes, whatever the build
# folder, user, umask, time zone and time. The archive CMake writes has the
# files in the order given here (byte order of the names) and every file
# dated the epoch, but it carries each staged file's owner ids, access and
# change times in extra fields, and the permissions on disk;
# strip-nondeterminism sets those to owner 0, the epoch and 0755 or 0644.
foreach(var BUILD_DIR NAME RELEASE_EPOCH)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "package: ${var} is not given")
  endif()
endforeach()
if(NOT STRIP_NONDETERMINISM)
  message(FATAL_ERROR "package: strip-nondeterminism was not found when configuring; "
                      "install it (scripts/bootstrap) and configure again")
endif()

set(epoch "${RELEASE_EPOCH}")
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
endif()
if(NOT epoch MATCHES "^[0-9]+$" OR epoch LESS 315532800)
  message(FATAL_ERROR "package: file date '${epoch}' is not a time after 1980-01-01 in seconds since 1970")
endif()
# string(TIMESTAMP) tells the time SOURCE_DATE_EPOCH gives.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP mtime "%Y-%m-%d %H:%M:%S UTC" UTC)

set(stage "${BUILD_DIR}/${NAME}")
set(zip "${BUILD_DIR}/${NAME}.zip")
file(REMOVE_RECURSE "${stage}" "${zip}")
# --strip takes the symbols and the static runtime's debug sections out.
# strip writes the current time into a PE header unless SOURCE_DATE_EPOCH
# says otherwise: 0, as the linker writes it. DESTDIR and CMAKE_INSTALL_MODE
# of the caller's environment would move the files or make links of them.
set(config_option "")
if(CONFIG)
  set(config_option --config "${CONFIG}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=DESTDIR --unset=CMAKE_INSTALL_MODE SOURCE_DATE_EPOCH=0
          "${CMAKE_COMMAND}" --install "${BUILD_DIR}" ${config_option} --component Runtime --strip --prefix "${stage}"
  OUTPUT_QUIET
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "package: cmake --install failed (${rc})")
endif()

# Files only, no folder entries; names relative to BUILD_DIR, the working
# folder, so each starts with NAME/.
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${BUILD_DIR}" "${stage}/*")
list(SORT entries COMPARE STRING)
if(NOT entries)
  message(FATAL_ERROR "package: nothing installed in ${stage}")
endif()
file(ARCHIVE_CREATE OUTPUT "${zip}" PATHS ${entries} FORMAT zip MTIME "${mtime}")

execute_process(COMMAND "${STRIP_NONDETERMINISM}" --type zip --timestamp "${epoch}" "${zip}"
                OUTPUT_QUIET
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "package: strip-nondeterminism failed (${rc}) on ${zip}")
endif()
