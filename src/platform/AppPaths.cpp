#include "platform/AppPaths.h"

#include "platform/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

namespace {

struct TFolderOverrides {
    QString files;
    QString program;
    bool programWritable = false;
    QString user;
};

QMutex overridesLock;
TFolderOverrides overrides;

TFolderOverrides Overrides() {
    QMutexLocker lock(&overridesLock);
    return overrides;
}

QString ProgramFolderOf(const TFolderOverrides& given) {
    return given.program.isEmpty() ? QCoreApplication::applicationDirPath() : given.program;
}

bool ProgramFolderWritable(const TFolderOverrides& given) {
    return given.program.isEmpty() ? QFileInfo(ProgramFolderOf(given)).isWritable()
                                   : given.programWritable;
}

QString UserFolder(const TFolderOverrides& given) {
    return given.user.isEmpty()
               ? QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
               : given.user;
}

// Something stands at the path, a link to nothing included (reading it reports it).
bool Occupied(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString Shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

QString ProgramFolder() {
    return ProgramFolderOf(Overrides());
}

void SetFilesFolder(const QString& folder) {
    QMutexLocker lock(&overridesLock);
    overrides.files = folder;
}

void SetProgramFolderForTest(const QString& folder, bool writable) {
    QMutexLocker lock(&overridesLock);
    overrides.program = folder;
    overrides.programWritable = writable;
}

void SetUserFolderForTest(const QString& folder) {
    QMutexLocker lock(&overridesLock);
    overrides.user = folder;
}

QString FilesFolder() {
    const TFolderOverrides given = Overrides();
    if (!given.files.isEmpty()) {
        return given.files;
    }
    if (ProgramFolderWritable(given)) {
        return ProgramFolderOf(given);
    }
    const QString own = UserFolder(given);
    QDir().mkpath(own);
    return own;
}

namespace {

// Where a file is read and written alike: in a test's own folder, or beside a program whose
// folder can be written. Empty when the two may differ; program is the program folder's copy.
QString OneFolderPath(const TFolderOverrides& given, const QString& fileName, QString& program) {
    if (!given.files.isEmpty()) {
        return QDir(given.files).filePath(fileName);
    }
    program = QDir(ProgramFolderOf(given)).filePath(fileName);
    return ProgramFolderWritable(given) ? program : QString();
}

} // namespace

QString ReadableFilePath(const QString& fileName) {
    const TFolderOverrides given = Overrides();
    QString program;
    if (const QString one = OneFolderPath(given, fileName, program); !one.isEmpty()) {
        return one;
    }
    const QString own = QDir(UserFolder(given)).filePath(fileName);
    return !Occupied(own) && Occupied(program) ? program : own;
}

QString WritableFilePath(const QString& fileName) {
    const TFolderOverrides given = Overrides();
    QString program;
    if (const QString one = OneFolderPath(given, fileName, program); !one.isEmpty()) {
        return one;
    }
    const QString folder = UserFolder(given);
    if (!QDir().mkpath(folder)) {
        throw EVarnelError(QStringLiteral("สร้างโฟลเดอร์เก็บไฟล์ตั้งค่าไม่ได้: %1\r"
                                          "Cannot create the folder for the settings files: %1")
                               .arg(Shown(folder)));
    }
    const QString own = QDir(folder).filePath(fileName);
    if (Occupied(own) || !Occupied(program)) {
        return own;
    }
    // The first write of this user: start from the file IT staff placed, so its keys stay.
    QFile source(program);
    if (!source.copy(own)) {
        // Another desk of this user may have made the copy meanwhile.
        if (!Occupied(own)) {
            throw EVarnelError(QStringLiteral("คัดลอกไฟล์ตั้งค่าไม่ได้: %1 ไปที่ %2\r"
                                              "Cannot copy the settings file %1 to %2: %3")
                                   .arg(Shown(program), Shown(own), source.errorString()));
        }
        return own;
    }
    // A copy keeps the source's permissions, and a file placed read-only would stay so.
    QFile::setPermissions(own, QFile::permissions(own) | QFileDevice::ReadOwner |
                                   QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                   QFileDevice::WriteUser);
    return own;
}

QString TempFolderPath() {
    QString path = QDir::toNativeSeparators(QDir::tempPath());
    if (!path.endsWith(QDir::separator())) {
        path += QDir::separator();
    }
    return path;
}
