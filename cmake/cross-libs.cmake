# The picture libraries that the native build takes from Debian's :i386
# packages, built for 32-bit Windows by scripts/cross-libs.sh from Debian's
# source packages at the same versions, as imported static libraries:
# CrossLibs::zlib, CrossLibs::spng, CrossLibs::jpeg, CrossLibs::lcms2,
# CrossLibs::webp (Windows) and CrossLibs::tiff. libspng carries a patch of ours, and
# libtiff is built with the codecs both platforms share, so natively too
# CrossLibs::spng, CrossLibs::tiff and their zlib are the script's, built
# for i386 Linux.
include_guard(GLOBAL)
set(VFWMPU_CROSS_LIBS "${CMAKE_SOURCE_DIR}/build/cross-libs" CACHE PATH
  "Folder of the libraries that scripts/cross-libs.sh builds")
set(_cross_libs_paths "${VFWMPU_CROSS_LIBS}/paths.cmake")
if(NOT EXISTS "${_cross_libs_paths}")
  message(FATAL_ERROR "no cross-built libraries in ${VFWMPU_CROSS_LIBS}: "
    "run scripts/setup.sh (or scripts/cross-libs.sh)")
endif()
include("${_cross_libs_paths}")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_cross_libs_paths}")

function(_vfwmpu_cross_lib name dir file)
  add_library(CrossLibs::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(CrossLibs::${name} PROPERTIES IMPORTED_LOCATION "${dir}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${dir}/include" ${ARGN})
endfunction()
if(WIN32)
  _vfwmpu_cross_lib(zlib "${VFWMPU_CROSS_ZLIB}" libz.a)
  # Without SPNG_STATIC its header declares the functions as a DLL's.
  _vfwmpu_cross_lib(spng "${VFWMPU_CROSS_SPNG}" libspng.a
    INTERFACE_COMPILE_DEFINITIONS SPNG_STATIC INTERFACE_LINK_LIBRARIES CrossLibs::zlib)
  _vfwmpu_cross_lib(jpeg "${VFWMPU_CROSS_JPEG}" libjpeg.a)
  _vfwmpu_cross_lib(lcms2 "${VFWMPU_CROSS_LCMS2}" liblcms2.a)
  _vfwmpu_cross_lib(webp "${VFWMPU_CROSS_WEBP}" libwebpdecoder.a)
  _vfwmpu_cross_lib(tiff "${VFWMPU_CROSS_TIFF}" libtiff.a INTERFACE_LINK_LIBRARIES CrossLibs::zlib)
else()
  _vfwmpu_cross_lib(zlib "${VFWMPU_CROSS_ZLIB_NATIVE}" libz.a)
  # Its one call into libm (pow, for gamma) from the static archive: the
  # tool loads no more libraries at start than the C library.
  find_library(VFWMPU_LIBM_STATIC NAMES libm.a REQUIRED)
  _vfwmpu_cross_lib(spng "${VFWMPU_CROSS_SPNG_NATIVE}" libspng.a
    INTERFACE_COMPILE_DEFINITIONS SPNG_STATIC INTERFACE_LINK_LIBRARIES CrossLibs::zlib)
  set_property(TARGET CrossLibs::spng APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${VFWMPU_LIBM_STATIC})
  _vfwmpu_cross_lib(tiff "${VFWMPU_CROSS_TIFF_NATIVE}" libtiff.a INTERFACE_LINK_LIBRARIES CrossLibs::zlib)
  set_property(TARGET CrossLibs::tiff APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${VFWMPU_LIBM_STATIC})
  _vfwmpu_cross_lib(lcms2 "${VFWMPU_CROSS_LCMS2_NATIVE}" liblcms2.a INTERFACE_LINK_LIBRARIES ${VFWMPU_LIBM_STATIC})
endif()
