# SQLite, as the target SQLite::SQLite3: the system's library on Linux
# (Debian's libsqlite3-dev), compiled into the program for Windows from the
# amalgamation that scripts/sqlite-source.sh makes out of Debian's sqlite3
# source package, so that the SQL the Linux build runs is tested under Wine
# with the same SQLite (never the system's winsqlite3.dll, which Wine lacks).
if(WIN32)
  set(VARDLE_SQLITE_DEFAULT_DIR ${PROJECT_SOURCE_DIR}/build/deps/sqlite3)
  if(DEFINED ENV{VARDLE_SQLITE_DIR})
    set(VARDLE_SQLITE_DEFAULT_DIR $ENV{VARDLE_SQLITE_DIR})
  endif()
  set(VARDLE_SQLITE_DIR ${VARDLE_SQLITE_DEFAULT_DIR}
      CACHE PATH "The folder with SQLite's amalgamation (sqlite3.c, sqlite3.h) for the Windows build")
  # Relative to the source tree, as scripts/sqlite-source.sh takes it.
  get_filename_component(VARDLE_SQLITE_SOURCE ${VARDLE_SQLITE_DIR} ABSOLUTE
                         BASE_DIR ${PROJECT_SOURCE_DIR})
  if(NOT EXISTS ${VARDLE_SQLITE_SOURCE}/sqlite3.c OR NOT EXISTS ${VARDLE_SQLITE_SOURCE}/sqlite3.h)
    message(FATAL_ERROR
      "SQLite's amalgamation for the Windows build is missing in ${VARDLE_SQLITE_SOURCE}: "
      "run scripts/install-deps.sh windows (or scripts/sqlite-source.sh), which makes it "
      "from Debian's sqlite3 source package.")
  endif()
  # The Debian version the script wrote down beside it.
  set(VARDLE_SQLITE_VERSION "")
  if(EXISTS ${VARDLE_SQLITE_SOURCE}/VERSION)
    file(STRINGS ${VARDLE_SQLITE_SOURCE}/VERSION VARDLE_SQLITE_VERSION LIMIT_COUNT 1)
  endif()
  message(STATUS "SQLite ${VARDLE_SQLITE_VERSION} compiled in, from ${VARDLE_SQLITE_SOURCE}")

  enable_language(C)
  add_library(vardle_sqlite3 STATIC ${VARDLE_SQLITE_SOURCE}/sqlite3.c)
  # SQLite's own code, not ours: its warnings are not ours to fix.
  set_source_files_properties(${VARDLE_SQLITE_SOURCE}/sqlite3.c PROPERTIES COMPILE_OPTIONS "-w")
  target_include_directories(vardle_sqlite3 SYSTEM PUBLIC ${VARDLE_SQLITE_SOURCE})
  target_compile_definitions(vardle_sqlite3 PRIVATE
    # As Debian builds its libsqlite3, where it changes what SQL does: freed
    # pages zeroed, URI file names, LIKE never matching a BLOB, the same
    # limit on bound parameters.
    SQLITE_SECURE_DELETE
    SQLITE_USE_URI=1
    SQLITE_LIKE_DOESNT_MATCH_BLOBS
    SQLITE_MAX_VARIABLE_NUMBER=250000
    # Nothing this program needs: no extensions loaded from files, no
    # double-quoted strings taken as literals, no memory statistics.
    SQLITE_OMIT_LOAD_EXTENSION
    SQLITE_DQS=0
    SQLITE_DEFAULT_MEMSTATUS=0)
  add_library(SQLite::SQLite3 ALIAS vardle_sqlite3)
else()
  find_package(SQLite3 REQUIRED)
endif()
