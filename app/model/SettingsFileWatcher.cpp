#include "model/SettingsFileWatcher.h"

#include <QString>
#include <QStringList>

#include <system_error>

namespace quillbrook::app {

namespace {

// `folder`, or while it is missing the nearest folder above it that exists: its creation shows there.
std::filesystem::path nearestFolder(std::filesystem::path folder)
{
    std::error_code error;
    while (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        if (folder == folder.parent_path())
            return {};
        folder = folder.parent_path();
    }
    return folder;
}

QString pathText(const std::filesystem::path &path)
{
    return QString::fromStdString(path.string());
}

// However busy the folder, a change shows within this many settle times.
constexpr int longestWait = 5;

} // namespace

SettingsFileWatcher::SettingsFileWatcher(std::filesystem::path file, std::chrono::milliseconds settle, QObject *parent)
    : QObject(parent), m_file(std::move(file))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settle);
    m_longest.setSingleShot(true);
    m_longest.setInterval(settle * longestWait);
    const auto touched = [this] {
        // An editor writes in steps; the file is read once they are over.
        m_settle.start();
        if (!m_longest.isActive())
            m_longest.start();
    };
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, touched);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, touched);
    for (QTimer *timer : {&m_settle, &m_longest}) {
        connect(timer, &QTimer::timeout, this, [this] {
            m_settle.stop();
            m_longest.stop();
            watch();
            emit changed();
        });
    }
    watch();
}

QStringList SettingsFileWatcher::watchedPaths() const
{
    return m_watcher.files() + m_watcher.directories();
}

void SettingsFileWatcher::watch()
{
    // A file replaced since is another file, and a watch on the old one tells nothing more: every
    // watch is made anew.
    if (const QStringList paths = watchedPaths(); !paths.isEmpty())
        m_watcher.removePaths(paths);
    QStringList paths;
    const auto add = [&paths](const std::filesystem::path &path) {
        if (!path.empty() && !paths.contains(pathText(path)))
            paths.append(pathText(path));
    };
    std::error_code error;
    if (std::filesystem::exists(m_file, error))
        add(m_file);
    add(nearestFolder(m_file.parent_path()));
    if (std::filesystem::is_symlink(m_file, error)) {
        // A link into another folder (a settings repository, a synced folder): the file it names
        // is replaced there.
        const auto target = std::filesystem::weakly_canonical(m_file, error);
        if (!error)
            add(nearestFolder(target.parent_path()));
    }
    if (!paths.isEmpty())
        m_watcher.addPaths(paths);
}

} // namespace quillbrook::app
