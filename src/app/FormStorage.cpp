/*
 * Wraps one INI file for form state and reloads it whenever its modification time or size differ
 * from those last seen. Writes by another window or process are therefore picked up on the next
 * read or write. After its own write the storage records the file's new time and size, so it does
 * not reload what it wrote. A mutex-guarded, process-wide set of window names gives windows of the
 * same name distinct sections.
 */
#include "app/FormStorage.h"

#include "platform/IniFile.h"

#include <QFileInfo>
#include <QMutex>
#include <QSet>

TFormStorage::TFormStorage(const QString& path) : path_(path) {
    ReloadIfChanged();
}

TFormStorage::~TFormStorage() = default;

void TFormStorage::ReloadIfChanged() {
    const QFileInfo info(path_);
    // A missing file gives an invalid time and size -1; ini_ is null on the first call, which
    // forces the load.
    const QDateTime stamp = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    if (ini_ && stamp == stamp_ && size == size_) {
        return;
    }
    ini_ = std::make_unique<TIniFile>(path_);
    stamp_ = stamp;
    size_ = size;
}

QString TFormStorage::ReadString(const QString& section, const QString& key,
                                 const QString& defaultValue) {
    ReloadIfChanged();
    return ini_->ReadString(section, key, defaultValue);
}

bool TFormStorage::ReadBool(const QString& section, const QString& key, bool defaultValue) {
    // Read with an empty default, so a missing key falls through to defaultValue; " yes " becomes
    // "YES" and reads true.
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
    ReloadIfChanged();
    ini_->WriteString(section, key, value);
    const QFileInfo info(path_);
    stamp_ = info.lastModified();
    size_ = info.size();
}

void TFormStorage::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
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
    // Each candidate is built from the original name. With "start_f" and "start_f_1" taken, the
    // next is "start_f_2", and a released "start_f_1" is handed out again first.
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
