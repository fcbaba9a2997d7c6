# `cmake --install`: the programs in bin/, and a package config so that another project's
# find_package(hook_chain) gives hook_chain::hook_chain and hook_chain_add_tests. CPack makes a
# .zip of the same for Windows and a .tar.gz for Linux. The installed hook_chain runs the tool it
# was built with: for a package, configure with HOOK_CHAIN_TOOL_EXE set to the tool's path on
# the machines that will run it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(hc_install_targets hook_chain)
if(TARGET ${hc_hux})
  list(APPEND hc_install_targets ${hc_hux})
endif()
install(TARGETS ${hc_install_targets} EXPORT hook_chain_targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(hc_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/hook_chain)
install(EXPORT hook_chain_targets NAMESPACE hook_chain:: FILE hook_chain-targets.cmake
        DESTINATION ${hc_package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/hook_chain-config.cmake.in
  ${PROJECT_BINARY_DIR}/hook_chain-config.cmake INSTALL_DESTINATION ${hc_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hook_chain-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/hook_chain-config.cmake
  ${PROJECT_BINARY_DIR}/hook_chain-config-version.cmake
  ${CMAKE_CURRENT_LIST_DIR}/HookChainAddTests.cmake
  ${CMAKE_CURRENT_LIST_DIR}/HookChainDiscoverTests.cmake
  DESTINATION ${hc_package_dir})

set(CPACK_PACKAGE_NAME hook_chain)
set(CPACK_PACKAGE_VENDOR hook_chain)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "End-to-end checks of the hux hook commands")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
