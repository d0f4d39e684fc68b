# What the program installs and how CPack makes the .deb of a gate:
#   /usr/bin/kestrova-display
#   /lib/systemd/system/kestrova-display.service        (in a desktop session)
#   /lib/systemd/system/kestrova-display-kiosk.service  (bare X kiosk)
#   /etc/systemd/system/kestrova-display.service.d/display.conf
#   /etc/kestrova-display/config.yaml                   (conffile)
#   /usr/lib/tmpfiles.d/kestrova-display.conf           (huge pages for frames)
#   /usr/share/kestrova-display/monitoring/             (Prometheus rules, Grafana dashboard)
# scripts/package.sh computes the package's Depends and hands them to cpack.
set(deploy ${PROJECT_SOURCE_DIR}/deploy)
set(doc_dir share/doc/kestrova-display)
# The team that ships the packages to its gates names itself here, e.g.
# cmake -DKESTROVA_MAINTAINER="Gate Team <gates@example.org>"; the default is
# only a placeholder.
set(KESTROVA_MAINTAINER "Kestrova gate display maintainers <display@kestrova.example>"
    CACHE STRING "Maintainer field of the Debian packages")

install(TARGETS kestrova-display RUNTIME DESTINATION bin)
install(FILES ${deploy}/kestrova-display.service ${deploy}/kestrova-display-kiosk.service
        DESTINATION /lib/systemd/system)
install(FILES ${deploy}/kestrova-display.service.d/display.conf
        DESTINATION /etc/systemd/system/kestrova-display.service.d)
install(FILES config.example.yaml DESTINATION /etc/kestrova-display RENAME config.yaml)
# The bare kiosk's X session (X server and display together).
install(PROGRAMS ${deploy}/kiosk-session DESTINATION lib/kestrova-display)
# Huge pages for the frames WebKit hands to the window (see the file).
install(FILES ${deploy}/kestrova-display.tmpfiles DESTINATION lib/tmpfiles.d
        RENAME kestrova-display.conf)
# For the monitoring server, not the gate: alert rules and a dashboard to copy.
install(FILES ${deploy}/monitoring/kestrova-display-rules.yml
              ${deploy}/monitoring/kestrova-display-dashboard.json
        DESTINATION share/kestrova-display/monitoring)

# Debian wants a compressed changelog and a copyright file beside the docs.
string(TIMESTAMP KESTROVA_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${deploy}/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_CURRENT_BINARY_DIR}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${deploy}/debian/copyright README.md
        DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova-display)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Cross builds name their architecture; native ones ask dpkg.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL aarch64-linux-gnu)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KESTROVA_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen of an unattended parking gate")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrova gate display shows drivers what a parking gate is doing: standby,\n"
    "payment with a QRIS code, gate in and out with the camera pictures, alerts,\n"
    "an advertising banner and the gate's status lamps. The parking controller\n"
    "drives it over a small HTTP API, and operators can watch the screen live\n"
    "over WebRTC. Runs full screen as the system user kestrova, either in an\n"
    "existing desktop session or as a bare X kiosk on tty7.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The bare kiosk's X server and the screen-streaming capture program.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "xserver-xorg-core, xserver-xorg-input-libinput, x11-xserver-utils, ffmpeg")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${deploy}/debian/conffiles ${deploy}/debian/postinst ${deploy}/debian/prerm
    ${deploy}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
