#pragma once

#include <QString>
#include <memory>

// An INI file read and written with its values as they stand (backslashes, commas and
// leading text kept). Lines are written "key=value" as Windows writes them. Text is UTF-8;
// a value that is not valid UTF-8 was written by a Windows installation in code page 874
// and is read as such.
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
    // Writes one value and puts the whole file on disk at once. Throws EVarnelError when the
    // file cannot be written.
    void WriteString(const QString& section, const QString& key, const QString& value);

private:
    struct Impl;
    QString path_;
    std::unique_ptr<Impl> impl_;
};
