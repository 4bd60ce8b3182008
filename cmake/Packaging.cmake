# What an administrator installs: the tool with its manual page, its shell
# completion and the runbook (component corvane), the simulated server
# (component dvsim), and the packages CPack makes of the corvane component: a
# Debian package on Linux, a zip with corvane.exe from the Windows cross build.
#
#   cmake --install build --component corvane --prefix /usr/local
#   cpack --config build/CPackConfig.cmake      packages land in build/packages/
include(GNUInstallDirs)

set(CORVANE_PACKAGE_MAINTAINER "corvane developers <corvane@example.org>" CACHE STRING
  "Maintainer field of the Debian package")

# The package's only dependency is the C library: the C++ runtime is linked
# in. Sanitizer runtimes need the shared one.
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang"
   AND NOT ENABLE_SANITIZER_ADDRESS AND NOT ENABLE_SANITIZER_UNDEFINED
   AND NOT ENABLE_SANITIZER_THREAD)
  target_link_options(corvane PRIVATE -static-libstdc++ -static-libgcc)
endif()

# The manual page and the completion scripts are what the built corvane
# writes for its hidden flags, so they always match its flags. Windows has no
# use for them; another cross build runs corvane through its emulator.
if(NOT WIN32 AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
  set(corvane_generated "${CMAKE_BINARY_DIR}/generated")
  set(corvane_generated_files
    "${corvane_generated}/corvane.1"
    "${corvane_generated}/corvane.1.gz"
    "${corvane_generated}/corvane.bash"
    "${corvane_generated}/_corvane")
  add_custom_command(OUTPUT ${corvane_generated_files}
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:corvane>"
      "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" "-DOUT=${corvane_generated}"
      -P "${CMAKE_CURRENT_LIST_DIR}/GenerateDocs.cmake"
    DEPENDS corvane "${CMAKE_CURRENT_LIST_DIR}/GenerateDocs.cmake"
    COMMENT "Writing the manual page and the completion scripts"
    VERBATIM)
  add_custom_target(corvane_docs ALL DEPENDS ${corvane_generated_files})
  # A tree where only some targets were built (scripts/demo.sh builds corvane
  # and dvsim) has a corvane but maybe no pages, or older ones: they are
  # written at install time then, from the corvane being installed.
  install(CODE "
    if(NOT EXISTS \"${corvane_generated}/corvane.1.gz\"
       OR \"$<TARGET_FILE:corvane>\" IS_NEWER_THAN \"${corvane_generated}/corvane.1.gz\")
      execute_process(COMMAND \"${CMAKE_COMMAND}\" \"-DPROGRAM=$<TARGET_FILE:corvane>\"
          \"-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}\" \"-DOUT=${corvane_generated}\"
          -P \"${CMAKE_CURRENT_LIST_DIR}/GenerateDocs.cmake\"
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"writing the manual page and completion scripts failed\")
      endif()
    endif()
    " COMPONENT corvane)
  install(FILES "${corvane_generated}/corvane.1.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT corvane)
  install(FILES "${corvane_generated}/corvane.bash"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    RENAME corvane COMPONENT corvane)
  # zsh looks in share/zsh/site-functions of /usr/local and other prefixes,
  # but Debian's zsh reads a distribution package's functions from
  # /usr/share/zsh/vendor-completions; the prefix is known at install time only.
  install(CODE "
    set(zsh_dir site-functions)
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(zsh_dir vendor-completions)
    endif()
    file(INSTALL \"${corvane_generated}/_corvane\"
      DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${zsh_dir}\")
    " COMPONENT corvane)
endif()
install(FILES "${PROJECT_SOURCE_DIR}/docs/runbook.md"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT corvane)

set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION "${CORVANE_VERSION}")
set(CPACK_PACKAGE_VENDOR "corvane developers")
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Seed a replica by verifying missing archive revisions in batches while throttling its pull queue")
set(CPACK_PACKAGE_DESCRIPTION
  "corvane finds the archive revisions a replica of a versioning server is missing and has the replica fetch them in bounded batches, while it watches the replica's pull queue. It talks to the server only through the server's command-line client dv.")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
# One package of the corvane component: the simulated server is for tests
# and demonstrations and stays out.
set(CPACK_COMPONENTS_ALL corvane)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  # Unpacked, the zip makes one folder named like itself.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME "corvane-${CORVANE_VERSION}-win64")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The C library's version comes from the symbols the program uses, where
  # dpkg-shlibdeps (dpkg-dev) is there to read them.
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
include(CPack)
