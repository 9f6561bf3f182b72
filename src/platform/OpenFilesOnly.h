#pragma once

#include <string>

namespace quillbrook::platform {

// Confines the calling process, for the rest of its life and that of any child, to the files and
// sockets it holds open: no file can be opened or created, no path changed, no socket made (so no
// network), no program run, no other process traced; reading and writing what is open go on.
// Sets PR_SET_NO_NEW_PRIVS and installs a seccomp filter; the refused calls fail with EACCES.
// Meant for a helper that reads untrusted data after it has opened all it needs. False when the
// kernel refused (nothing is confined then).
//
// With a `readableFolder`, the files below it can still be opened for reading, and nothing else:
// for a library that reads its data files only when the data asks for them. That takes Landlock
// (Linux 5.13 and later, when enabled); without it the folder stays closed like everything else.
bool confineToOpenFiles(const std::string &readableFolder = {});

} // namespace quillbrook::platform
