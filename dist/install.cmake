# Installs the systemd units and the logrotate file; run at install time
# (cmake --install, cpack) from the install(CODE) in CMakeLists.txt, which
# sets KESTRIX_DIST_SOURCE, KESTRIX_DIST_WORK and the relative or absolute
# directories KESTRIX_DIST_BINDIR, KESTRIX_DIST_DOCDIR, KESTRIX_DIST_UNITDIR
# and KESTRIX_DIST_SYSCONFDIR.
#
# The units name the program by its installed path, and that is known only
# now: `cmake --install --prefix` and cpack (which installs to /usr) may
# each put it elsewhere than the prefix the build was configured with.

function(kestrix_dist_full var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

kestrix_dist_full(KESTRIX_UNIT_BINDIR "${KESTRIX_DIST_BINDIR}")
kestrix_dist_full(KESTRIX_UNIT_DOCDIR "${KESTRIX_DIST_DOCDIR}")
kestrix_dist_full(unitdir "${KESTRIX_DIST_UNITDIR}")
# As GNUInstallDirs has it: the configuration of a program in /usr is in
# /etc, the only place logrotate reads. Under another prefix (/usr/local)
# the file lands in its etc/logrotate.d, to be copied to /etc/logrotate.d.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND NOT IS_ABSOLUTE "${KESTRIX_DIST_SYSCONFDIR}")
  set(sysconfdir /etc)
else()
  kestrix_dist_full(sysconfdir "${KESTRIX_DIST_SYSCONFDIR}")
endif()

set(units "")
foreach(unit kestrix.service kestrix.timer kestrix.path)
  configure_file("${KESTRIX_DIST_SOURCE}/systemd/${unit}.in" "${KESTRIX_DIST_WORK}/${unit}" @ONLY)
  list(APPEND units "${KESTRIX_DIST_WORK}/${unit}")
endforeach()
file(INSTALL ${units} DESTINATION "${unitdir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${KESTRIX_DIST_SOURCE}/logrotate/kestrix" DESTINATION "${sysconfdir}/logrotate.d"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
