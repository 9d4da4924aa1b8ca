# What `cmake --install` puts where, and the CMake and pkg-config packages.
# Components: runtime (the library and what it needs when it runs), development
# (headers, packages, the Windows import library), host (the command-line
# host) and simulation (the simulated machine and the sample plug-in, which a
# user may leave out).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELMORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora)

if(WIN32)
  # Windows loads DLLs from the program's folder: the library, the host and
  # the sample plug-in go into bin/ together.
  set(VELMORA_LIBRARY_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(VELMORA_LIBRARY_DIR ${CMAKE_INSTALL_LIBDIR})
  # The stand-in and the simulated machine are found beside the library.
  set_target_properties(Velmora velmora_platform velmora_sim PROPERTIES INSTALL_RPATH "$ORIGIN")
  # In the export set as well: the installed library links it.
  install(TARGETS velmora_platform EXPORT VelmoraTargets LIBRARY DESTINATION ${VELMORA_LIBRARY_DIR} COMPONENT runtime)
  install(TARGETS velmora_sim LIBRARY DESTINATION ${VELMORA_LIBRARY_DIR} COMPONENT simulation)
endif()

install(TARGETS Velmora EXPORT VelmoraTargets
  RUNTIME DESTINATION ${VELMORA_LIBRARY_DIR} COMPONENT runtime
  LIBRARY DESTINATION ${VELMORA_LIBRARY_DIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS velmora_tsp_sim
  RUNTIME DESTINATION ${VELMORA_LIBRARY_DIR} COMPONENT simulation
  LIBRARY DESTINATION ${VELMORA_LIBRARY_DIR} COMPONENT simulation)
install(FILES include/velmora/velmora.h include/velmora/tsp_plugin.h ${VELMORA_GENERATED_INCLUDE_DIR}/velmora/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora COMPONENT development)

if(TARGET velmora)
  if(NOT WIN32)
    set_target_properties(velmora PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
endif()
if(TARGET velmora-tokend)
  # The token server belongs to the simulated machine it serves.
  set_target_properties(velmora-tokend PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS velmora-tokend RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulation)
endif()

# The licence and the guides travel with the library.
if(WIN32)
  install(FILES LICENSE DESTINATION . COMPONENT runtime)
  install(FILES docs/windows.md docs/debug-output.md DESTINATION docs COMPONENT runtime)
else()
  install(FILES LICENSE docs/debug-output.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()

install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION ${VELMORA_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelmoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VelmoraConfig.cmake INSTALL_DESTINATION ${VELMORA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelmoraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmora.pc.in ${PROJECT_BINARY_DIR}/velmora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/VelmoraConfig.cmake ${PROJECT_BINARY_DIR}/VelmoraConfigVersion.cmake
  DESTINATION ${VELMORA_CMAKE_DIR} COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/velmora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
