// Linked into the test programs of a sanitizer build only (QUILLBROOK_SANITIZE): what the tests
// keep on purpose, which LeakSanitizer would otherwise report at exit. The programs under test
// carry no suppressions, so a leak of theirs is still reported.

extern "C" const char *__lsan_default_suppressions();

extern "C" const char *__lsan_default_suppressions()
{
    return
        // ScopedEnvironment (and TimeZone and PrivateKeyring, which set variables through it)
        // never frees an environment array or its strings: another thread's getenv may still
        // read them.
        "leak:quillbrook::support::*replaceVariable\n"
        // The file manager is asked over D-Bus and the watcher of that call deletes itself when
        // the answer comes; a test that ends first leaves it waiting.
        "leak:quillbrook::app::revealInFileManager\n";
}
