# The readers of libplist and zlib built from their Debian sources with the fuzz build's
# instrumentation, so that the property-list and raw-inflate fuzz targets see into the parsing
# itself and not only into our thin wrappers. scripts/fuzz fetches the sources into
# QUILLBROOK_FUZZ_READERS_DIR (zlib/ and libplist/); without it the targets use the system's.
set(QUILLBROOK_FUZZ_READERS_DIR "" CACHE PATH "Sources of zlib and libplist to instrument in the fuzz build")
if(NOT QUILLBROOK_FUZZ OR NOT QUILLBROOK_FUZZ_READERS_DIR)
  return()
endif()

set(zlib "${QUILLBROOK_FUZZ_READERS_DIR}/zlib")
add_library(quillbrook_fuzz_zlib STATIC
  "${zlib}/adler32.c" "${zlib}/crc32.c" "${zlib}/inffast.c" "${zlib}/inflate.c" "${zlib}/inftrees.c"
  "${zlib}/zutil.c")
target_include_directories(quillbrook_fuzz_zlib SYSTEM PUBLIC "${zlib}")
target_compile_options(quillbrook_fuzz_zlib PRIVATE -w)

set(plist "${QUILLBROOK_FUZZ_READERS_DIR}/libplist")
add_library(quillbrook_fuzz_plist STATIC
  "${plist}/src/plist.c" "${plist}/src/bplist.c" "${plist}/src/xplist.c" "${plist}/src/base64.c"
  "${plist}/src/bytearray.c" "${plist}/src/hashtable.c" "${plist}/src/ptrarray.c" "${plist}/src/time64.c"
  "${plist}/libcnary/node.c" "${plist}/libcnary/node_list.c")
target_include_directories(quillbrook_fuzz_plist SYSTEM PUBLIC "${plist}/include"
  PRIVATE "${plist}/src" "${plist}/libcnary/include")
target_compile_definitions(quillbrook_fuzz_plist PRIVATE _GNU_SOURCE HAVE_MEMMEM HAVE_STRPTIME HAVE_TM_TM_GMTOFF
  HAVE_TM_TM_ZONE HAVE_LOCALTIME_R HAVE_GMTIME_R)
# libplist 2.2's bounds checks of binary lists add the untrusted offsets to pointers before they
# compare (undefined, though compiled as meant); UBSan would stop every such input there, before
# the parsing that follows. Memory errors are still caught by ASan.
target_compile_options(quillbrook_fuzz_plist PRIVATE -w -fno-sanitize=pointer-overflow)
