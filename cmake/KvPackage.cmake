# The Debian package, built with CPack from the install rules: scripts/package.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kv61730cal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bench calibration tool for the kv61730 smart-battery gas gauge")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Calibrates a kv61730 gas gauge over SMBus: coulomb-counter offset, board\n"
  "offset, pack current, cell voltage and temperature offsets. tessaro shows\n"
  "the calibration control in a window; nbcal runs it from scripts and\n"
  "production lines. Both work against a simulated gauge or a real adapter\n"
  "through i2c-dev. calrec lists, reports and restores the calibration\n"
  "records they keep.")
set(CPACK_PACKAGE_VENDOR "kv61730cal")
set(CPACK_PACKAGE_CONTACT "kv61730cal maintainers <maintainers@kv61730cal.invalid>")
set(CPACK_STRIP_FILES ON)

# The package installs to /usr and /etc, so CPack stages with DESTDIR and the
# install rules see the real prefix (they place the configuration by it).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps adds libc6, libstdc++6, libi2c0 and, with the window, the Qt 6 libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(kv_depends "")
if(TARGET tessaro)
  # Qt's libraries only recommend the platform plugins; tessaro cannot open a window without them.
  # Without Liberation Sans the panel's captions fall back to another face and shrink.
  list(APPEND kv_depends qt6-qpa-plugins fonts-liberation2)
endif()
if(TARGET kv_records_pg)
  # The programs open libpq when they reach the line's database, so dpkg-shlibdeps does not see it.
  list(APPEND kv_depends libpq5)
endif()
if(TARGET kv61730cal_certificate)
  # The certificate's PDF embeds DejaVu Sans, which fontconfig finds only where the package is.
  list(APPEND kv_depends fonts-dejavu-core)
endif()
list(JOIN kv_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

# conffiles: dpkg keeps an engineer's edits to these over upgrades.
set(kv_conffiles "")
foreach(file IN LISTS KV_CONFIG_FILES)
  string(APPEND kv_conffiles "/etc/kv61730cal/${file}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/packaging/debian/conffiles "${kv_conffiles}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/postinst ${CMAKE_BINARY_DIR}/packaging/debian/postinst COPYONLY)
# Our own postrm, so CPack writes none of its own: that one runs ldconfig for libdflayout.so,
# a private library the control opens by its path in the application directory, never through
# ld.so's cache (and dpkg's trigger runs ldconfig where it is needed).
configure_file(${PROJECT_SOURCE_DIR}/packaging/postrm ${CMAKE_BINARY_DIR}/packaging/debian/postrm COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/debian/conffiles ${CMAKE_BINARY_DIR}/packaging/debian/postinst
    ${CMAKE_BINARY_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
