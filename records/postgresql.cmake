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

add_library(kv_records_pg STATIC libpq_library.cpp pg_connection.cpp pg_schema.cpp pg_store.cpp upload_queue.cpp
                                 uploader.cpp)
kv_target_defaults(kv_records_pg)
# libpq's headers only: the library itself is opened when a connection is first made
# (libpq_library.cpp), so the programs start without it.
target_include_directories(kv_records_pg PRIVATE ${LIBPQ_INCLUDE_DIRS})
target_link_libraries(kv_records_pg PUBLIC kv_records PRIVATE SQLite::SQLite3 ${CMAKE_DL_LIBS})
target_compile_definitions(kv_records_pg INTERFACE KV_RECORDS_POSTGRESQL=1)
install(FILES sql/calrec-roles.sql DESTINATION share/kv61730cal)
