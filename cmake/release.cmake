# What a release ships, how it is installed and packaged.
#
# Windows: everything in bin/, where the loader finds the kernel beside the
# tool. Natively: the tool in bin/, the kernel and the filter in lib/.
include(GNUInstallDirs)
if(WIN32)
  set(VFWMPU_LIBRARY_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(VFWMPU_LIBRARY_DIR ${CMAKE_INSTALL_LIBDIR})
endif()

# Ships target in component: stripped, with a build id, and its debug
# information in <file>.debug beside it, named by a debug link. Everything
# the debugger or a crash report needs stays in the debug file.
function(vfwmpu_ship target component)
  target_link_options(${target} PRIVATE -Wl,--build-id)
  # No build-folder path in the binary: the run path is the installed one,
  # in the build tree too.
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  set(file $<TARGET_FILE:${target}>)
  # objcopy stamps a Windows image with the time unless told the epoch;
  # the linker wrote no time, so neither does the strip.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
      ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
      ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${file}.debug ${file}
    VERBATIM)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(destination ${CMAKE_INSTALL_BINDIR})
  else()
    set(destination ${VFWMPU_LIBRARY_DIR})
  endif()
  # The file itself, never an import library.
  install(PROGRAMS ${file} DESTINATION ${destination} COMPONENT ${component})
  install(FILES ${file}.debug DESTINATION ${destination} COMPONENT ${component})
endfunction()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-i386)
endif()
set(CPACK_PACKAGE_NAME vfwmpu)
set(CPACK_PACKAGE_VENDOR vfwmpu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME vfwmpu-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# One archive with every component; the files in it carry one fixed date.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-dates.cmake)
include(CPack)
