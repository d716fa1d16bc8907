# What `cmake --install` puts where (GNUInstallDirs, so lib64 or a multiarch directory where the
# platform uses one):
#   bin/clipdb                          the tool, RPATH $ORIGIN/../<libdir>
#   <libdir>/libq71clpx.so              the driver library (exports CLIPPER and Clip$DrvReg)
#   <libdir>/libq71runx.so              the host stand-in library the driver imports from
#   include/q71clpx/hostif/*.h          the host interface: blocks, services, registration record
#   include/q71clpx/host/declare.h      the declaration API of the host stand-in
#   <libdir>/pkgconfig/q71clpx.pc       -I include/q71clpx, -L <libdir> -lq71runx
# The headers keep their folder names, so that their own includes ("hostif/blocks.h") resolve
# under the one include directory the .pc file names.
include(GNUInstallDirs)

set(Q71_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS q71runx LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET q71clpx)
  # The driver finds the host stand-in installed beside it.
  set_target_properties(q71clpx PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS q71clpx LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET clipdb)
  set_target_properties(clipdb PROPERTIES INSTALL_RPATH "${Q71_INSTALL_RPATH}")
  # `clipdb run` looks for the driver in ../<libdir>/ beside itself.
  target_compile_definitions(clipdb PRIVATE Q71_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS clipdb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(Q71_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/q71clpx)
file(GLOB Q71_HOSTIF_HEADERS ${CMAKE_SOURCE_DIR}/src/hostif/*.h)
install(FILES ${Q71_HOSTIF_HEADERS} DESTINATION ${Q71_INCLUDE_SUBDIR}/hostif)
install(FILES ${CMAKE_SOURCE_DIR}/host/declare.h DESTINATION ${Q71_INCLUDE_SUBDIR}/host)

# The .pc file names its prefix relative to its own directory, so that `--prefix` at install time
# holds; the version is the tool's own.
file(RELATIVE_PATH Q71_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" Q71_PC_TO_PREFIX "${Q71_PC_TO_PREFIX}")
file(STRINGS ${CMAKE_SOURCE_DIR}/tools/clipdb.h Q71_VERSION_LINE REGEX "kClipdbVersion = ")
string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" Q71_VERSION "${Q71_VERSION_LINE}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/q71clpx.pc.in ${CMAKE_BINARY_DIR}/q71clpx.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/q71clpx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
