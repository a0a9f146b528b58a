# The install tree: what a host needs to build against lumivex and run it.
#
#   include/lumivex/{Vtrl,Image,Properties,os,tolvar,Nvrx}/   the public headers (one include root)
#   lib/libventrel.so, libvtrlos.so                           the framework a host links
#   lib/liblumivex.so and its modules                         loaded by the host by path, from one folder
#   lib/cmake/lumivex/                                        find_package(lumivex)
#   lib/pkgconfig/lumivex.pc                                  pkg-config lumivex
#
# The libraries find each other through their $ORIGIN run path, and the library loads its modules
# from its own folder, so the tree can be installed under any prefix and moved as a whole.
include(CMakePackageConfigHelpers)

set(LUMIVEX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/lumivex)
set(LUMIVEX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/lumivex)

# The public interfaces and the framework headers they include.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/ventrel/include/Vtrl ${PROJECT_SOURCE_DIR}/image/inc/Image
                  ${PROJECT_SOURCE_DIR}/platform/properties/include/Properties
                  ${PROJECT_SOURCE_DIR}/platform/os/include/os ${PROJECT_SOURCE_DIR}/tolvar/include/tolvar
                  ${PROJECT_SOURCE_DIR}/platform/nevrix/include/Nvrx
        DESTINATION ${LUMIVEX_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

# The shared libraries not installed where they are defined: the transformer module the library
# and its binarizers create transformers from.
install(TARGETS imagetransformers LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/lumivexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/install/lumivexConfig.cmake
                              INSTALL_DESTINATION ${LUMIVEX_INSTALL_CMAKEDIR}
                              PATH_VARS LUMIVEX_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
# Interfaces change between minor versions while the version is 0.x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/lumivexConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/lumivexConfig.cmake
              ${PROJECT_BINARY_DIR}/install/lumivexConfigVersion.cmake
        DESTINATION ${LUMIVEX_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own folder, as the CMake package does.
file(RELATIVE_PATH LUMIVEX_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" LUMIVEX_PC_TO_PREFIX "${LUMIVEX_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/lumivex.pc.in ${PROJECT_BINARY_DIR}/install/lumivex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/lumivex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
