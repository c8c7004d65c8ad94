#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

class TIniFile;

// The form-state file: one section per window, one key per stored value (control name, "_",
// property name). Every write is on disk at once; the file is read again when it changed on
// disk since it was last read, so two windows (or two running programs) see each other's
// values.
class TFormStorage {
public:
    explicit TFormStorage(const QString& path);
    ~TFormStorage();
    TFormStorage(const TFormStorage&) = delete;
    TFormStorage& operator=(const TFormStorage&) = delete;

    const QString& FileName() const { return path_; }

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue);
    // "TRUE", "YES" and "Y" read as ticked, "FALSE", "NO" and "N" as clear (any case); anything
    // else is the default.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue);
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteBool(const QString& section, const QString& key, bool value);

private:
    void ReloadIfChanged();

    QString path_;
    std::unique_ptr<TIniFile> ini_;
    QDateTime stamp_;
    qint64 size_ = -1;
};

// Window names as the form-state file knows them: a window created while another of the same
// name exists is "name_1" (then "_2" and so on), as long as it lives.
QString AcquireWindowName(const QString& name);
void ReleaseWindowName(const QString& uniqueName);
