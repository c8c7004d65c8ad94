#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class TIniFile;

// The form-state file: one section per window, one key per stored value (control name, "_",
// property name). Every write is on disk at once; the file is read again when it changed on
// disk since it was last read, so two windows (or two running programs) see each other's
// values.
//
// Nothing is read when the store is made, so making it never fails. A file that cannot be
// read or written throws EVarnelError from the read or write, naming the file in Thai and
// English; a failed write leaves the values read and the file as they were.
class TFormStorage {
public:
    using TPathFunction = std::function<QString()>;

    // One file, read and written at this path.
    explicit TFormStorage(const QString& path);
    // A file whose place may move while the program runs: read from readPath() and written to
    // writePath(), both asked at each use. writePath() must give a file that holds the values
    // read (WritableFilePath copies the program folder's file to the user's folder first).
    TFormStorage(TPathFunction readPath, TPathFunction writePath);
    // The file of that name in the settings folder, by ReadableFilePath and WritableFilePath:
    // the program folder's, or the user's when the program folder cannot be written.
    static std::unique_ptr<TFormStorage> InFilesFolder(const QString& fileName);
    ~TFormStorage();
    TFormStorage(const TFormStorage&) = delete;
    TFormStorage& operator=(const TFormStorage&) = delete;

    // The file the values are read from now.
    QString FileName() const { return readPath_(); }
    // The file the next write goes to.
    QString WriteFileName() const { return writePath_(); }

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue);
    // "TRUE", "YES" and "Y" read as ticked, "FALSE", "NO" and "N" as clear (any case); anything
    // else is the default.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue);
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteBool(const QString& section, const QString& key, bool value);
    // Several keys of one section in one write: all are on disk, or none.
    void WriteValues(const QString& section, const QList<std::pair<QString, QString>>& values);
    static QString BoolText(bool value);

private:
    // The file at that path, read again when it is another file or changed on disk.
    TIniFile& Load(const QString& path);
    void RememberStamp();

    TPathFunction readPath_;
    TPathFunction writePath_;
    QString loadedPath_;
    std::unique_ptr<TIniFile> ini_;
    QDateTime stamp_;
    qint64 size_ = -1;
};

// Window names as the form-state file knows them: a window created while another of the same
// name exists is "name_1" (then "_2" and so on), as long as it lives.
QString AcquireWindowName(const QString& name);
void ReleaseWindowName(const QString& uniqueName);

// Makes the form-state file at path readable and writable by its owner only (creating it empty
// when it is not there yet), before values that are secret are written into it.
void RestrictFormStateFile(const QString& path);
