# Install rules and CPack: on Linux (GNUInstallDirs) vardle in a folder of its
# own, vardlectl on the path, man pages, bash completion and systemd user
# units, packed as a .deb; on Windows one flat folder, packed as a .zip.
# Configure with the prefix the files will live under (-DCMAKE_INSTALL_PREFIX):
# the service unit names the program by its installed path.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(VARDLE_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(VARDLE_MAINTAINER "vardle maintainers <maintainers@users.noreply.c-seed-adfbb3ea.example>")
set(CPACK_PACKAGE_NAME vardle)
set(CPACK_PACKAGE_VENDOR "vardle maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "securely wipe what web browsing leaves behind")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # One flat folder: both programs, an example settings file, the Task
  # Scheduler definition (UTF-16LE, as schtasks reads it) and the README.
  install(TARGETS vardle vardlectl RUNTIME DESTINATION .)
  set(VARDLE_TASK_XML ${CMAKE_CURRENT_BINARY_DIR}/vardle-clean.xml)
  add_custom_command(
    OUTPUT ${VARDLE_TASK_XML}
    COMMAND ${VARDLE_PACKAGING_DIR}/windows/utf16le.sh ${VARDLE_PACKAGING_DIR}/windows/vardle-clean.xml
            ${VARDLE_TASK_XML}
    DEPENDS ${VARDLE_PACKAGING_DIR}/windows/vardle-clean.xml ${VARDLE_PACKAGING_DIR}/windows/utf16le.sh
    COMMENT "Task Scheduler definition in UTF-16LE")
  add_custom_target(vardle_task_xml ALL DEPENDS ${VARDLE_TASK_XML})
  install(FILES ${VARDLE_TASK_XML} ${VARDLE_PACKAGING_DIR}/windows/vardle-settings.reg
                ${CMAKE_CURRENT_SOURCE_DIR}/README.md
          DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vardle-${PROJECT_VERSION}-win64)
  # Unzipped into a folder of the user's choosing (the README names one).
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(VARDLE_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/vardle)
  # Its own folder: with a per-user prefix (~/.local) its log lives beside it.
  install(TARGETS vardle RUNTIME DESTINATION ${VARDLE_PROGRAM_DIR})
  install(TARGETS vardlectl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Man pages, compressed reproducibly (no name, no time stamp in the header).
  set(VARDLE_MAN_PAGES)
  foreach(page vardle.1 vardlectl.1)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(
      OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/man/${page} > ${compressed}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/${page}
      COMMENT "Compressing man page ${page}"
      VERBATIM)
    list(APPEND VARDLE_MAN_PAGES ${compressed})
  endforeach()
  add_custom_target(vardle_man_pages ALL DEPENDS ${VARDLE_MAN_PAGES})
  install(FILES ${VARDLE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  install(FILES ${VARDLE_PACKAGING_DIR}/bash-completion/vardlectl
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

  # systemd reads user units below /usr/lib and /usr/local/lib, and below
  # ~/.local/share for a per-user prefix.
  if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
    set(VARDLE_DEFAULT_USER_UNIT_DIR lib/systemd/user)
  else()
    set(VARDLE_DEFAULT_USER_UNIT_DIR ${CMAKE_INSTALL_DATAROOTDIR}/systemd/user)
  endif()
  set(VARDLE_USER_UNIT_DIR ${VARDLE_DEFAULT_USER_UNIT_DIR}
      CACHE STRING "Where the systemd user units go, below the prefix")
  set(VARDLE_INSTALLED_PROGRAM ${CMAKE_INSTALL_FULL_LIBEXECDIR}/vardle/vardle)
  set(VARDLE_INSTALLED_COMPANION ${CMAKE_INSTALL_FULL_BINDIR}/vardlectl)
  configure_file(${VARDLE_PACKAGING_DIR}/systemd/vardle-clean.service.in
                 ${CMAKE_CURRENT_BINARY_DIR}/systemd/vardle-clean.service @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/systemd/vardle-clean.service
                ${VARDLE_PACKAGING_DIR}/systemd/vardle-clean.timer
          DESTINATION ${VARDLE_USER_UNIT_DIR})

  # What Debian asks of every package: the copyright file and a compressed
  # changelog in the package's documentation folder.
  set(VARDLE_DEBIAN_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(
    OUTPUT ${VARDLE_DEBIAN_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/debian
    COMMAND gzip -9n -c ${VARDLE_PACKAGING_DIR}/debian/changelog > ${VARDLE_DEBIAN_CHANGELOG}
    DEPENDS ${VARDLE_PACKAGING_DIR}/debian/changelog
    VERBATIM)
  add_custom_target(vardle_debian_changelog ALL DEPENDS ${VARDLE_DEBIAN_CHANGELOG})
  install(FILES ${VARDLE_PACKAGING_DIR}/debian/copyright ${VARDLE_DEBIAN_CHANGELOG}
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VARDLE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # CPack puts the summary first and indents these lines itself; an empty
  # line becomes the " ." that separates paragraphs.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "vardle finds the browser store files below the cache, cookies and history
folders the user's settings select and overwrites and deletes each one by one
of eleven wipe methods, leaving files another process holds open alone.

vardlectl previews a run, lists the wipe methods, changes the settings and
shreds single files. A systemd user timer runs the cleaning daily and after
log-in.")
endif()

include(CPack)
