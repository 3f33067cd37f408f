# The line's PostgreSQL database (libpq): its store, schema, roles SQL and the uploader.
# Without libpq the records stay in the station's SQLite files and calrec says so for a URL.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBPQ QUIET IMPORTED_TARGET libpq)
endif()
if(NOT LIBPQ_FOUND)
  message(WARNING "libpq not found: built without the line database (install libpq-dev)")
  return()
endif()

kv_records_wing(line kv_records_station)
target_link_libraries(kv_records_line PRIVATE PkgConfig::LIBPQ SQLite::SQLite3)
target_compile_definitions(kv_records_line INTERFACE KV_RECORDS_POSTGRESQL=1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sql/calrec-roles.sql DESTINATION share/kv61730cal)
