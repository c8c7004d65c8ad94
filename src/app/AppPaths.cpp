/*
 * Resolves the folders the program uses. FilesFolder picks the first that fits: a folder set
 * through SetFilesFolder, then the program's own folder when it is writable, then the per-user
 * configuration folder, which is created on demand. TempFolderPath returns the temp folder in
 * native form with a trailing separator.
 */
#include "app/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString ProgramFolder() {
    return QCoreApplication::applicationDirPath();
}

namespace {
// A function-local static, so the override starts empty and persists for the life of the process.
QString& FilesFolderOverride() {
    static QString folder;
    return folder;
}
} // namespace

void SetFilesFolder(const QString& folder) {
    FilesFolderOverride() = folder;
}

QString FilesFolder() {
    if (!FilesFolderOverride().isEmpty()) {
        return FilesFolderOverride();
    }
    const QString program = ProgramFolder();
    if (QFileInfo(program).isWritable()) {
        return program;
    }
    const QString own = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(own);
    return own;
}

QString TempFolderPath() {
    QString path = QDir::toNativeSeparators(QDir::tempPath());
    if (!path.endsWith(QDir::separator())) {
        path += QDir::separator();
    }
    return path;
}
