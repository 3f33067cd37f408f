# Install rules: the application directory under <prefix>/lib/kv61730cal/, the
# front ends on the PATH, the INI files under <sysconf>/kv61730cal/; then the
# Debian package (KvPackage.cmake) and its test.
#
# The installed application directory holds what build/app/ holds. Its INI
# files and targets/ are symbolic links into <sysconf>/kv61730cal/,
# so an engineer edits them where configuration lives and the package manager
# keeps those edits over an upgrade; the front ends and the control read them
# through the links exactly as they read build/app/.

set(KV_INSTALL_APPDIR lib/kv61730cal)

foreach(app nbcal tessaro calrec)
  if(TARGET ${app})
    install(TARGETS ${app} RUNTIME DESTINATION ${KV_INSTALL_APPDIR})
  endif()
endforeach()
foreach(module kv61730cal kv61730cal_view kv61730cal_certificate)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${KV_INSTALL_APPDIR}/plugins)
  endif()
endforeach()
if(TARGET dflayout)
  install(TARGETS dflayout LIBRARY DESTINATION ${KV_INSTALL_APPDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/appdir/definitions DESTINATION ${KV_INSTALL_APPDIR})
# The sample scenario README's first run uses, where it is in build/app/.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/appdir/scenarios DESTINATION ${KV_INSTALL_APPDIR})

# The settings files that become configuration files, relative to appdir/.
file(GLOB KV_TARGET_INIS CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/appdir
     ${PROJECT_SOURCE_DIR}/appdir/targets/*.ini)
set(KV_CONFIG_FILES config.ini Tessaro.ini ${KV_TARGET_INIS})

set(KV_INSTALL_APPS)
foreach(app nbcal tessaro calrec)
  if(TARGET ${app})
    list(APPEND KV_INSTALL_APPS ${app})
  endif()
endforeach()

# Where the configuration goes depends on the prefix given at install time
# (cmake --install --prefix, or the package's /usr), so it is worked out then,
# the way GNUInstallDirs does: /usr -> /etc, /opt/x -> /etc/opt/x, else <prefix>/etc.
install(CODE "
  set(KV_APPDIR_SOURCE \"${PROJECT_SOURCE_DIR}/appdir\")
  set(KV_INSTALL_APPDIR \"${KV_INSTALL_APPDIR}\")
  set(KV_CONFIG_FILES \"${KV_CONFIG_FILES}\")
  set(KV_INSTALL_APPS \"${KV_INSTALL_APPS}\")
")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(kv_etc "/etc/kv61730cal")
  elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/")
    set(kv_etc "/etc${CMAKE_INSTALL_PREFIX}/kv61730cal")
  else()
    set(kv_etc "${CMAKE_INSTALL_PREFIX}/etc/kv61730cal")
  endif()
  set(kv_app "${CMAKE_INSTALL_PREFIX}/${KV_INSTALL_APPDIR}")

  foreach(file IN LISTS KV_CONFIG_FILES)
    get_filename_component(dir "${kv_etc}/${file}" DIRECTORY)
    # file(INSTALL) puts DESTDIR in front by itself.
    file(INSTALL DESTINATION "${dir}" TYPE FILE FILES "${KV_APPDIR_SOURCE}/${file}")
  endforeach()

  # A link within one top-level folder is relative, so the tree keeps working when it is moved
  # or unpacked under another root; one from /usr into /etc is absolute, as Debian's policy has
  # it, since the two may be different file systems.
  function(kv_link target link)
    get_filename_component(from "${link}" DIRECTORY)
    string(REGEX MATCH "^/[^/]*" link_top "${link}")
    string(REGEX MATCH "^/[^/]*" target_top "${target}")
    if(link_top STREQUAL target_top)
      file(RELATIVE_PATH relative "${from}" "${target}")
    else()
      set(relative "${target}")
    endif()
    set(at "$ENV{DESTDIR}${link}")
    if(IS_DIRECTORY "${at}" AND NOT IS_SYMLINK "${at}")
      file(REMOVE_RECURSE "${at}")
    endif()
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${from}")
    message(STATUS "Linking: ${at} -> ${relative}")
    file(CREATE_LINK "${relative}" "${at}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${at}")
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
  endfunction()

  kv_link("${kv_etc}/config.ini" "${kv_app}/config.ini")
  kv_link("${kv_etc}/Tessaro.ini" "${kv_app}/Tessaro.ini")
  kv_link("${kv_etc}/targets" "${kv_app}/targets")
  foreach(app IN LISTS KV_INSTALL_APPS)
    kv_link("${kv_app}/${app}" "${CMAKE_INSTALL_PREFIX}/bin/${app}")
  endforeach()
]])

# The manual pages, with the version and date filled in and compressed as Debian installs them.
# The date follows SOURCE_DATE_EPOCH when it is set, so a rebuilt package is the same.
string(TIMESTAMP KV_MANPAGE_DATE "%Y-%m-%d" UTC)
find_program(KV_GZIP gzip)
set(KV_MANPAGES kv61730cal-scenario.5)
foreach(app nbcal calrec tessaro)
  if(TARGET ${app})
    list(APPEND KV_MANPAGES ${app}.1)
  endif()
endforeach()
set(KV_MANPAGE_FILES)
foreach(page IN LISTS KV_MANPAGES)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${page} ${CMAKE_BINARY_DIR}/packaging/${page} @ONLY)
  list(APPEND KV_MANPAGE_FILES ${CMAKE_BINARY_DIR}/packaging/${page})
  if(KV_GZIP)
    add_custom_command(
      OUTPUT ${CMAKE_BINARY_DIR}/packaging/${page}.gz
      COMMAND ${KV_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/packaging/${page}
      DEPENDS ${CMAKE_BINARY_DIR}/packaging/${page}
      COMMENT "Compressing the ${page} manual page"
      VERBATIM)
    add_custom_target(kv_manpage_${page} ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/${page}.gz)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/${page}.gz DESTINATION share/man/man${section})
  else()
    install(FILES ${CMAKE_BINARY_DIR}/packaging/${page} DESTINATION share/man/man${section})
  endif()
endforeach()

# The licence, as Debian states it for a package.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/kv61730cal)
# A limits file to start from for calrec report --limits.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/line.limits DESTINATION share/kv61730cal)

if(TARGET tessaro)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/tessaro.desktop DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/tessaro.svg DESTINATION share/icons/hicolor/scalable/apps)
endif()

# Members of the i2c group may open /dev/i2c-N (the package's postinst creates the group).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-kv61730cal-i2c.rules DESTINATION lib/udev/rules.d)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/kv61730cal)
# The reference pages and pictures README links to, beside it as in the source tree.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/kv61730cal/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
# The pages of the simulated gauge, the bridges and permissions (which the udev rule's comment
# points to) and the trace, where README's links find them.
foreach(folder sim smbus adapter)
  install(FILES ${PROJECT_SOURCE_DIR}/${folder}/README.md DESTINATION share/doc/kv61730cal/${folder})
endforeach()

# The package's history, compressed as Debian installs it (a native package: changelog.gz).
if(KV_GZIP)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${KV_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the package's changelog"
    VERBATIM)
  add_custom_target(kv_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/kv61730cal)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/KvPackage.cmake)

# The manual pages as installed pass mandoc's lint (scripts/deps installs mandoc).
find_program(KV_MANDOC mandoc)
if(KV_BUILD_TESTS AND KV_MANDOC)
  add_test(NAME manpages_lint COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/manpages_lint.sh ${KV_MANDOC}
                                      ${KV_MANPAGE_FILES})
  set_tests_properties(manpages_lint PROPERTIES LABELS package)
endif()

# Builds the package from this build tree, unpacks and installs it into a
# temporary root and runs the installed nbcal there. A sanitizer build is not
# something to package, so it runs only in a normal build.
find_program(KV_DPKG_DEB dpkg-deb)
if(KV_BUILD_TESTS AND KV_DPKG_DEB AND NOT KV_SANITIZE AND TARGET nbcal)
  add_test(NAME package_install
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/package_test.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND} ${CMAKE_COMMAND})
  set_tests_properties(package_install PROPERTIES LABELS package TIMEOUT 600)
  kv_apply_test_costs()
endif()
