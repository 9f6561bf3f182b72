# SQLCipher 4 compiled from its amalgamation as one static library.
if(NOT EXISTS "${QUILLBROOK_SQLCIPHER_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLCipher amalgamation not found in ${QUILLBROOK_SQLCIPHER_DIR}; run scripts/setup")
endif()

add_library(sqlcipher STATIC "${QUILLBROOK_SQLCIPHER_DIR}/sqlite3.c")
target_include_directories(sqlcipher SYSTEM PUBLIC "${QUILLBROOK_SQLCIPHER_DIR}")
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE
    SQLCIPHER_CRYPTO_OPENSSL
    SQLITE_EXTRA_INIT=sqlcipher_extra_init
    SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
    SQLITE_TEMP_STORE=2
    SQLITE_THREADSAFE=1
    SQLITE_ENABLE_FTS4
    SQLITE_ENABLE_FTS5
    # SQLCipher would otherwise write its own "ERROR CORE ..." lines to standard error (for every
    # wrong key, for example), where quillbrook-mcp's lines alone belong. Its log has no callback
    # to route it into ours, only a file; the error itself still reaches the caller.
    SQLCIPHER_OMIT_DEFAULT_LOGGING
    _GNU_SOURCE)
target_compile_options(sqlcipher PRIVATE -include stdint.h -w -O2)
set_target_properties(sqlcipher PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
