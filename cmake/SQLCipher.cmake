# SQLCipher 4 compiled from its amalgamation as one static library, with our patches.
if(NOT EXISTS "${QUILLBROOK_SQLCIPHER_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLCipher amalgamation not found in ${QUILLBROOK_SQLCIPHER_DIR}; run scripts/setup")
endif()

# Our patches of SQLite, each with a line it must leave in the source (see each patch for why):
# the sorter's one buffer for in-memory sorts, the interrupt flag looked at after every function
# call, and while a statement is prepared. Applied in this order to a copy, never to the unpacked
# amalgamation; the copy is rewritten only when it changes, so a new configure does not recompile
# SQLite. Configuring stops when a patch does not apply exactly.
set(QUILLBROOK_SQLITE_PATCHES
  "${CMAKE_CURRENT_LIST_DIR}/sqlite-sorter-one-buffer.patch"
  "${CMAKE_CURRENT_LIST_DIR}/sqlite-progress-after-calls.patch"
  "${CMAKE_CURRENT_LIST_DIR}/sqlite-interruptible-prepare.patch")
set(QUILLBROOK_SQLITE_PATCH_TRACES
  "if\\( pSorter->mxPmaSize && nNew > pSorter->mxPmaSize \\)"
  "goto check_after_function_call;"
  "if\\( prepareInterrupted\\(pParse\\) \\) return WRC_Abort;")
# For benchmarks only: a build of the same source without the check after every call, the floor
# its cost is measured against (bench/compare-call-check). Never for a build that serves agents:
# a row of costly calls would run on past its time budget.
option(QUILLBROOK_SQLITE_WITHOUT_CALL_CHECK "Leave out sqlite-progress-after-calls.patch (benchmarks only)" OFF)
if(QUILLBROOK_SQLITE_WITHOUT_CALL_CHECK)
  message(WARNING "SQLite without the check after every function call: for benchmarks only")
  list(REMOVE_AT QUILLBROOK_SQLITE_PATCHES 1)
  list(REMOVE_AT QUILLBROOK_SQLITE_PATCH_TRACES 1)
endif()
set(QUILLBROOK_SQLITE_SOURCE "${CMAKE_BINARY_DIR}/sqlcipher/sqlite3.c")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${QUILLBROOK_SQLCIPHER_DIR}/sqlite3.c" ${QUILLBROOK_SQLITE_PATCHES})
find_program(QUILLBROOK_PATCH_PROGRAM patch REQUIRED)
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/sqlcipher")
file(COPY_FILE "${QUILLBROOK_SQLCIPHER_DIR}/sqlite3.c" "${QUILLBROOK_SQLITE_SOURCE}.new")
foreach(patch trace IN ZIP_LISTS QUILLBROOK_SQLITE_PATCHES QUILLBROOK_SQLITE_PATCH_TRACES)
  execute_process(
    COMMAND "${QUILLBROOK_PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=-
            "${QUILLBROOK_SQLITE_SOURCE}.new" "${patch}"
    RESULT_VARIABLE patch_result OUTPUT_VARIABLE patch_output ERROR_VARIABLE patch_output)
  if(NOT patch_result EQUAL 0)
    file(REMOVE "${QUILLBROOK_SQLITE_SOURCE}.new")
    message(FATAL_ERROR "${patch} does not apply to ${QUILLBROOK_SQLCIPHER_DIR}/sqlite3.c:\n${patch_output}")
  endif()
  file(STRINGS "${QUILLBROOK_SQLITE_SOURCE}.new" patched_lines REGEX "${trace}")
  if(NOT patched_lines)
    file(REMOVE "${QUILLBROOK_SQLITE_SOURCE}.new")
    message(FATAL_ERROR "${patch} left no trace in ${QUILLBROOK_SQLITE_SOURCE}.new")
  endif()
endforeach()
file(COPY_FILE "${QUILLBROOK_SQLITE_SOURCE}.new" "${QUILLBROOK_SQLITE_SOURCE}" ONLY_IF_DIFFERENT)
file(REMOVE "${QUILLBROOK_SQLITE_SOURCE}.new")

add_library(sqlcipher STATIC "${QUILLBROOK_SQLITE_SOURCE}")
target_include_directories(sqlcipher SYSTEM PUBLIC "${QUILLBROOK_SQLCIPHER_DIR}")
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE
    SQLCIPHER_CRYPTO_OPENSSL
    SQLITE_EXTRA_INIT=sqlcipher_extra_init
    SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
    # Temporary data (sorts, temporary tables) stays in memory: it is decrypted data.
    SQLITE_TEMP_STORE=2
    SQLITE_THREADSAFE=1
    SQLITE_ENABLE_FTS4
    SQLITE_ENABLE_FTS5
    # glibc knows each block's size: SQLite would otherwise put 8 bytes of its own in front of
    # every allocation.
    HAVE_MALLOC_H=1
    HAVE_MALLOC_USABLE_SIZE=1
    # SQLCipher would otherwise write its own "ERROR CORE ..." lines to standard error (for every
    # wrong key, for example), where quillbrook-mcp's lines alone belong. Its log has no callback
    # to route it into ours, only a file; the error itself still reaches the caller.
    SQLCIPHER_OMIT_DEFAULT_LOGGING
    _GNU_SOURCE)
target_compile_options(sqlcipher PRIVATE -include stdint.h -w -O2)
set_target_properties(sqlcipher PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
