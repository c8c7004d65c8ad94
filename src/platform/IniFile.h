#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>

// An INI file read and written with its values as they stand (backslashes, commas and
// leading text kept). Lines are written "key=value" as Windows writes them. Text is UTF-8;
// a value that is not valid UTF-8 was written by a Windows installation in code page 874
// and is read as such.
//
// A file that is not there reads as empty (every key takes its default). Anything else at the
// path that cannot be read (a folder, a link to nothing, a read error) throws EVarnelError
// naming the file, in Thai and English.
class TIniFile {
public:
    explicit TIniFile(const QString& path);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const QString& FileName() const { return path_; }
    bool Exists() const;

    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    // The sections of the file, and the keys of one, in the order they stand.
    QStringList Sections() const;
    QStringList Keys(const QString& section) const;
    // Writes one value and puts the whole file on disk at once. Throws EVarnelError when the
    // file cannot be written, naming it in Thai and English; the file and the values read
    // from this object then stay as they were.
    void WriteString(const QString& section, const QString& key, const QString& value);
    // The same for several keys of one section, put on disk together: all or none.
    void WriteValues(const QString& section, const QList<std::pair<QString, QString>>& values);

private:
    struct Impl;
    QString path_;
    std::unique_ptr<Impl> impl_;
};
