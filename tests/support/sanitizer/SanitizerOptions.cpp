// Linked into the test programs of a sanitizer build only (QUILLBROOK_SANITIZE). The programs
// under test carry none of this: a leak of theirs is still reported.

extern "C" const char *__asan_default_options();
extern "C" const char *__lsan_default_suppressions();

extern "C" const char *__asan_default_options()
{
    // The memmem interceptor checks the whole haystack on every call, so a replace() that finds
    // millions of matches in a 16 MiB text takes hours instead of a second; the tests give such
    // texts on purpose. memmem's own reads are then not checked (the callers' still are).
    return "intercept_memmem=0";
}

// What the tests keep on purpose, which LeakSanitizer would otherwise report at exit.
extern "C" const char *__lsan_default_suppressions()
{
    return
        // ScopedEnvironment (and TimeZone and PrivateKeyring, which set variables through it)
        // never frees an environment array or its strings: another thread's getenv may still
        // read them.
        "leak:tests/support/ScopedEnvironment.cpp\n"
        // The file manager is asked over D-Bus and the watcher of that call deletes itself when
        // the answer comes; a test that ends first leaves it waiting.
        "leak:quillbrook::app::revealInFileManager\n";
}
