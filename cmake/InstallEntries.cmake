# Runs at install time (cmake --install, CPack): writes the desktop entry, its
# D-Bus activation file and the autostart template with the path the program
# has below the prefix given now, so that `cmake --install --prefix ~/.local`
# and the package's /usr both name the installed program.
# In: TZ_SOURCE_DIR, TZ_STAGE_DIR, TZ_APP_ID, TZ_BINDIR, TZ_DATADIR.
set(_prefix "${CMAKE_INSTALL_PREFIX}")
set(TZ_INSTALLED_BINARY "${_prefix}/${TZ_BINDIR}/tavi-zorvik")
# An Exec line quotes the program; these characters would need escapes there.
if(TZ_INSTALLED_BINARY MATCHES "[\"`$\\\\%]")
  message(FATAL_ERROR "The install prefix may not hold a quote, backquote, dollar, backslash or percent sign: ${_prefix}")
endif()
set(TZ_QUOTED_BINARY "\"${TZ_INSTALLED_BINARY}\"")
# Quoted only where a character asks for it: simple launchers (xdg-open without
# a desktop) take the first word of the line as the program, quotes and all.
if(TZ_INSTALLED_BINARY MATCHES "[ \t'><~|&;*?#()]")
  set(TZ_EXEC_BINARY "${TZ_QUOTED_BINARY}")
else()
  set(TZ_EXEC_BINARY "${TZ_INSTALLED_BINARY}")
endif()

file(MAKE_DIRECTORY "${TZ_STAGE_DIR}")
configure_file("${TZ_SOURCE_DIR}/packaging/${TZ_APP_ID}.desktop.in" "${TZ_STAGE_DIR}/${TZ_APP_ID}.desktop" @ONLY)
configure_file("${TZ_SOURCE_DIR}/packaging/${TZ_APP_ID}.service.in" "${TZ_STAGE_DIR}/${TZ_APP_ID}.service" @ONLY)
configure_file("${TZ_SOURCE_DIR}/packaging/tavi-zorvik-autostart.desktop.in" "${TZ_STAGE_DIR}/tavi-zorvik.desktop" @ONLY)

# file(INSTALL) puts $DESTDIR (a package's staging folder) in front by itself.
set(_root "${_prefix}/${TZ_DATADIR}")
file(INSTALL DESTINATION "${_root}/applications" TYPE FILE FILES "${TZ_STAGE_DIR}/${TZ_APP_ID}.desktop")
file(INSTALL DESTINATION "${_root}/dbus-1/services" TYPE FILE FILES "${TZ_STAGE_DIR}/${TZ_APP_ID}.service")
file(INSTALL DESTINATION "${_root}/tavi-zorvik" TYPE FILE FILES "${TZ_STAGE_DIR}/tavi-zorvik.desktop")
