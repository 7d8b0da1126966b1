# Installation and the Debian package. Included last from the top CMakeLists,
# so that every target of the subfolders exists when it is evaluated.
#
#   cmake --install build --prefix ~/.local     # what scripts/run does
#   cpack --config build/CPackConfig.cmake      # tavi-zorvik_<version>_<arch>.deb
#
# Layout below the prefix: bin/tavi-zorvik (and bin/tavi-speech-worker when it
# is built), the prebuilt model runtime in lib/tavi-zorvik/, the desktop entry
# with its "corvalis:" scheme handler, its D-Bus activation file, the icons of
# the hicolor theme and a template of the autostart entry.
include(GNUInstallDirs)

set(TZ_APP_ID team.zorvik.TaviZorvik)
# Always lib/tavi-zorvik, whatever the distribution's library folder: the model
# runtime looks for its CPU back ends in ../lib/tavi-zorvik beside the program.
set(TZ_PRIVATE_LIBDIR lib/tavi-zorvik)
# The installed programs find the private libraries beside them, wherever the prefix is.
set_target_properties(tavi-zorvik PROPERTIES INSTALL_RPATH "$ORIGIN/../${TZ_PRIVATE_LIBDIR}")
install(TARGETS tavi-zorvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The llama.cpp runtime, its CPU back ends included: those are loaded at run
# time from lib/tavi-zorvik beside the program, never linked.
install(DIRECTORY ${LLAMA_LIBDIR}/ DESTINATION ${TZ_PRIVATE_LIBDIR} FILES_MATCHING PATTERN "*.so*")

# The on-device speech engine runs in a process of its own, installed beside the
# app. It loads libwhisper at run time from a folder of its own (installed by its
# folder's rules), so that it never meets the model runtime's libraries of the same name.
if(TARGET tavi-speech-worker)
  install(TARGETS tavi-speech-worker RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The desktop entry registers the app for "corvalis:" links (the sign-in
# callback). It is D-Bus activatable: the desktop starts the app through the
# session bus service file and hands it links with org.freedesktop.Application.Open;
# launchers without activation run its Exec line. Entry, service file and bus
# name share the app id. "Start at login" writes its autostart entry itself; the
# template installed beside is the same entry, for an administrator who starts
# the app for everyone. All three name the program by its path below the prefix
# of the install, so they are written when installing.
install(CODE "
  set(TZ_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(TZ_STAGE_DIR \"${PROJECT_BINARY_DIR}/packaging/installed\")
  set(TZ_APP_ID ${TZ_APP_ID})
  set(TZ_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TZ_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallEntries.cmake)

# The icon in every size the hicolor theme asks for.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/AppIcon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME tavi-zorvik.png)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/icons/hicolor/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

# --- Debian package ------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavi-zorvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zorvik")
set(CPACK_PACKAGE_CONTACT "Tavi Zorvik developers <tavi@zorvik.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Meeting and call companion in the system tray")
set(CPACK_PACKAGE_DESCRIPTION
    "Records meetings from the microphone and the system's audio, transcribes them on this machine or on the transcription server, and writes Markdown notes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The libraries it links, as the distribution's packages that hold them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${LLAMA_LIBDIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackageChecks.cmake)
# What it loads at run time rather than links: the X11 platform plugin of Qt,
# the type face, the text-recognition language, the link opener, and the
# desktop database that makes the entry the handler of "corvalis:" links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, adwaita-icon-theme, fonts-roboto-unhinted, tesseract-ocr-eng, xdg-utils, desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, pulseaudio | pipewire-pulse, at-spi2-core")
include(CPack)
