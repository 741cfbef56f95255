# SQLite, as the target SQLite::SQLite3: the system's library on Linux
# (Debian's libsqlite3-dev), compiled into the program for Windows.
if(WIN32)
  message(FATAL_ERROR "SQLite for the Windows build: not yet provided")
else()
  find_package(SQLite3 REQUIRED)
endif()
