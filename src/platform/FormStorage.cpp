/*
 * Keeps the form-state file cached as one TIniFile and reads it again whenever the path asked for,
 * its modification time or its size differs from what was last read. Reads go through readPath_
 * and writes through writePath_, and each write records the file's new stamp. Window names are
 * handed out from one process-wide set guarded by a mutex, and a separate helper narrows a file's
 * permissions to its owner.
 */
#include "platform/FormStorage.h"

#include "platform/AppPaths.h"
#include "platform/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

TFormStorage::TFormStorage(const QString& path)
    : TFormStorage([path] { return path; }, [path] { return path; }) {}

TFormStorage::TFormStorage(TPathFunction readPath, TPathFunction writePath)
    : readPath_(std::move(readPath)), writePath_(std::move(writePath)) {}

std::unique_ptr<TFormStorage> TFormStorage::InFilesFolder(const QString& fileName) {
    return std::make_unique<TFormStorage>([fileName] { return ReadableFilePath(fileName); },
                                          [fileName] { return WritableFilePath(fileName); });
}

TFormStorage::~TFormStorage() = default;

TIniFile& TFormStorage::Load(const QString& path) {
    const QFileInfo info(path);
    // A missing file is recorded as a null time and size -1, so a file that appears later no
    // longer matches and is read.
    const QDateTime stamp = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    if (ini_ && path == loadedPath_ && stamp == stamp_ && size == size_) {
        return *ini_;
    }
    // Throws when the file cannot be read; what was read before stays.
    auto ini = std::make_unique<TIniFile>(path);
    // The cache and stamp are replaced only after the constructor returned, so a throw leaves the
    // earlier values in use.
    ini_ = std::move(ini);
    loadedPath_ = path;
    stamp_ = stamp;
    size_ = size;
    return *ini_;
}

void TFormStorage::RememberStamp() {
    const QFileInfo info(loadedPath_);
    stamp_ = info.lastModified();
    size_ = info.size();
}

QString TFormStorage::ReadString(const QString& section, const QString& key,
                                 const QString& defaultValue) {
    return Load(readPath_()).ReadString(section, key, defaultValue);
}

bool TFormStorage::ReadBool(const QString& section, const QString& key, bool defaultValue) {
    // An empty default means a missing key matches neither list below and falls through to
    // defaultValue.
    const QString value = ReadString(section, key, QString()).trimmed().toUpper();
    if (value == QLatin1String("TRUE") || value == QLatin1String("YES") ||
        value == QLatin1String("Y")) {
        return true;
    }
    if (value == QLatin1String("FALSE") || value == QLatin1String("NO") ||
        value == QLatin1String("N")) {
        return false;
    }
    return defaultValue;
}

void TFormStorage::WriteString(const QString& section, const QString& key, const QString& value) {
    WriteValues(section, {{key, value}});
}

void TFormStorage::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, BoolText(value));
}

void TFormStorage::WriteValues(const QString& section,
                               const QList<std::pair<QString, QString>>& values) {
    Load(writePath_()).WriteValues(section, values);
    // Without recording the stamp here, the next read would see the file's own new time and size
    // and read it again for nothing.
    RememberStamp();
}

QString TFormStorage::BoolText(bool value) {
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

namespace {

QMutex& NamesLock() {
    static QMutex lock;
    return lock;
}

QSet<QString>& NamesInUse() {
    static QSet<QString> names;
    return names;
}

} // namespace

QString AcquireWindowName(const QString& name) {
    QMutexLocker lock(&NamesLock());
    QString unique = name;
    // The suffix is always added to the base name: with "Main" and "Main_1" in use, n=1 is taken
    // and n=2 gives "Main_2".
    for (int n = 1; NamesInUse().contains(unique); ++n) {
        unique = name + QLatin1Char('_') + QString::number(n);
    }
    NamesInUse().insert(unique);
    return unique;
}

void ReleaseWindowName(const QString& uniqueName) {
    QMutexLocker lock(&NamesLock());
    NamesInUse().remove(uniqueName);
}

void RestrictFormStateFile(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    if (!file.exists()) {
        // Created empty and owner-only first: the write that follows keeps the permissions.
        if (file.open(QIODevice::WriteOnly)) {
            file.setPermissions(ownerOnly);
            file.close();
        }
        return;
    }
    // Group, other and execute bits trigger the change; the owner and user read and write bits
    // alone leave the file as it is.
    if ((file.permissions() & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) != 0) {
        file.setPermissions(ownerOnly);
    }
}
