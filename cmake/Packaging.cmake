# The release package for Windows users: one ZIP per architecture,
# VOQ_MBM-<version>-x86.zip or -x64.zip in the build folder, made by
# `cmake --build --preset windows-x86 --target package` (or windows-x64).
#
# The ZIP holds one folder, VOQ_MBM-<version>-<arch>/, with what the install
# rules below put into the component Runtime: the plug-in, the programs of
# VOQ_PACKAGE_PROGRAMS, the example sensor file and the user's guide.
# cmake/PackageZip.cmake installs them, stripped, into that folder in the
# build folder and zips it reproducibly (see there).

# By pointer size, not processor name: a 32-bit build on 64-bit Windows
# itself reports the host's AMD64.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VOQ_PACKAGE_ARCH x86)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VOQ_PACKAGE_ARCH x64)
else()
  message(FATAL_ERROR "Packaging: no package name for a ${CMAKE_SIZEOF_VOID_P}-byte pointer")
endif()
set(VOQ_PACKAGE_NAME VOQ_MBM-${PROJECT_VERSION}-${VOQ_PACKAGE_ARCH})

# The date of the files in the ZIP unless SOURCE_DATE_EPOCH is set at
# packaging time: 2026-12-22 00:00:00 UTC, the day of this release. Move
# it on with the version.
set(VOQ_RELEASE_EPOCH 1797897600)

# The programs that go into the package beside the plug-in, one a line.
set(VOQ_PACKAGE_PROGRAMS
  tbphost
  mbmpublish
  mbmbridge
  mbmbridgew
)

find_program(VOQ_STRIP_NONDETERMINISM strip-nondeterminism
             DOC "Debian's strip-nondeterminism, normalises the release ZIP")

# The plug-in's import library is of no use to a host: it stays out (its own
# component, left out of the default set).
install(TARGETS VOQ_MBM ${VOQ_PACKAGE_PROGRAMS}
  RUNTIME DESTINATION . COMPONENT Runtime
  ARCHIVE DESTINATION lib COMPONENT Development EXCLUDE_FROM_ALL)
# The text files go with CR LF line ends, for Windows users' editors. The
# user's guide quotes the version and the info text's two settings of this
# build; the example sensor file is copied as it is otherwise.
configure_file(${PROJECT_SOURCE_DIR}/docs/USER-GUIDE.txt.in ${PROJECT_BINARY_DIR}/package/USER-GUIDE.txt
               @ONLY NEWLINE_STYLE CRLF)
file(READ ${PROJECT_SOURCE_DIR}/examples/sensors.txt _voq_example)
string(REPLACE "\r\n" "\n" _voq_example "${_voq_example}")
string(REPLACE "\n" "\r\n" _voq_example "${_voq_example}")
file(WRITE ${PROJECT_BINARY_DIR}/package/examples/sensors.txt "${_voq_example}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/sensors.txt)
install(FILES ${PROJECT_BINARY_DIR}/package/USER-GUIDE.txt DESTINATION . COMPONENT Runtime)
install(FILES ${PROJECT_BINARY_DIR}/package/examples/sensors.txt DESTINATION examples COMPONENT Runtime)

# In UTC: the ZIP's MS-DOS dates are local times.
add_custom_target(package
  COMMAND ${CMAKE_COMMAND} -E env TZ=UTC LC_ALL=C
          ${CMAKE_COMMAND} -D BUILD_DIR=${PROJECT_BINARY_DIR} -D CONFIG=$<CONFIG> -D NAME=${VOQ_PACKAGE_NAME}
          -D RELEASE_EPOCH=${VOQ_RELEASE_EPOCH} -D STRIP_NONDETERMINISM=${VOQ_STRIP_NONDETERMINISM}
          -P ${PROJECT_SOURCE_DIR}/cmake/PackageZip.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Packing ${VOQ_PACKAGE_NAME}.zip"
  VERBATIM)
add_dependencies(package VOQ_MBM ${VOQ_PACKAGE_PROGRAMS})
