#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <filesystem>

namespace quillbrook::app {

// Tells when the settings file may have changed: written in place, replaced by a rename (as
// editors and our own writes do), created, removed, or its folder made later. It watches the file,
// its folder (or, while that is missing, the nearest folder above that exists) and, where the file
// is a link, the folder of the file it names; after each change it watches anew, since a replaced
// file is another file. Bursts of changes (an editor's several steps) end in one `changed()`,
// `settle` after the last of them. Main thread only.
class SettingsFileWatcher : public QObject {
    Q_OBJECT

public:
    SettingsFileWatcher(std::filesystem::path file, std::chrono::milliseconds settle, QObject *parent = nullptr);

    // The paths watched now (tests).
    QStringList watchedPaths() const;

signals:
    // The watches are in place again when this is emitted, so a change made while its receivers
    // read the file is reported once more.
    void changed();

private:
    void watch();

    std::filesystem::path m_file;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    // Ends a wait that a folder busy with other files would make endless.
    QTimer m_longest;
};

} // namespace quillbrook::app
