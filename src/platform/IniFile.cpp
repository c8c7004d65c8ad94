#include "platform/IniFile.h"

#include "platform/Errors.h"
#include "platform/ThaiCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <SimpleIni.h>

struct TIniFile::Impl {
    Impl() { ini.SetSpaces(false); }
    CSimpleIniA ini{true, false, false};
};

namespace {

QString DecodeValue(const char* raw) {
    const QByteArray bytes(raw);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    return DecodeCp874(bytes);
}

[[noreturn]] void ThrowCannotRead(const QString& path, const QString& why) {
    const QString shown = QDir::toNativeSeparators(path);
    throw EVarnelError(QStringLiteral("อ่านไฟล์ตั้งค่าไม่ได้: %1\r"
                                      "Cannot read the settings file %1: %2")
                           .arg(shown, why));
}

[[noreturn]] void ThrowCannotWrite(const QString& path, const QString& why) {
    const QString shown = QDir::toNativeSeparators(path);
    throw EVarnelError(QStringLiteral("บันทึกไฟล์ตั้งค่าไม่ได้: %1\r"
                                      "Cannot write the settings file %1: %2")
                           .arg(shown, why));
}

// The bytes of the file; empty when nothing is at the path. Anything else that stands there
// is an error: taking it as an empty file would start the desk as on its first run.
QByteArray ReadWholeFile(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() && !info.exists()) {
        ThrowCannotRead(path, QStringLiteral("it is a link to %1, which is not there")
                                  .arg(QDir::toNativeSeparators(info.symLinkTarget())));
    }
    if (!info.exists()) {
        return {};
    }
    if (info.isDir()) {
        ThrowCannotRead(path, QStringLiteral("it is a folder"));
    }
    // Checked before opening: opening a named pipe would wait for a writer.
    if (!info.isFile()) {
        ThrowCannotRead(path, QStringLiteral("it is not a regular file"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ThrowCannotRead(path, file.errorString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        ThrowCannotRead(path, file.errorString());
    }
    return bytes;
}

} // namespace

TIniFile::TIniFile(const QString& path) : path_(path), impl_(std::make_unique<Impl>()) {
    const QByteArray bytes = ReadWholeFile(path_);
    // What the parser cannot make sense of is skipped, as Windows does; only running out of
    // memory is an error.
    if (impl_->ini.LoadData(bytes.constData(), size_t(bytes.size())) == SI_NOMEM) {
        ThrowCannotRead(path_, QStringLiteral("not enough memory"));
    }
}

TIniFile::~TIniFile() = default;

bool TIniFile::Exists() const {
    return QFileInfo(path_).isFile();
}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    const char* raw =
        impl_->ini.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    return raw ? DecodeValue(raw) : defaultValue;
}

QStringList TIniFile::Sections() const {
    CSimpleIniA::TNamesDepend names;
    impl_->ini.GetAllSections(names);
    names.sort(CSimpleIniA::Entry::LoadOrder());
    QStringList sections;
    for (const CSimpleIniA::Entry& entry : names) {
        sections.append(QString::fromUtf8(entry.pItem));
    }
    return sections;
}

QStringList TIniFile::Keys(const QString& section) const {
    CSimpleIniA::TNamesDepend names;
    impl_->ini.GetAllKeys(section.toUtf8().constData(), names);
    names.sort(CSimpleIniA::Entry::LoadOrder());
    QStringList keys;
    for (const CSimpleIniA::Entry& entry : names) {
        keys.append(QString::fromUtf8(entry.pItem));
    }
    return keys;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    WriteValues(section, {{key, value}});
}

void TIniFile::WriteValues(const QString& section,
                           const QList<std::pair<QString, QString>>& values) {
    for (const auto& [key, value] : values) {
        // A line break would end the value and start a line of its own: refuse rather than
        // write a file that reads back as something else.
        if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) {
            throw EVarnelError(QStringLiteral("A value for %1 in %2 may not hold a line break")
                                   .arg(key, QDir::toNativeSeparators(path_)));
        }
    }
    // The new values go into a copy, which replaces what this object holds only once the
    // file is on disk: a failed write leaves both as they were.
    std::string text;
    impl_->ini.Save(text);
    auto next = std::make_unique<Impl>();
    if (next->ini.LoadData(text) == SI_NOMEM) {
        ThrowCannotWrite(path_, QStringLiteral("not enough memory"));
    }
    for (const auto& [key, value] : values) {
        if (next->ini.SetValue(section.toUtf8().constData(), key.toUtf8().constData(),
                               value.toUtf8().constData()) < 0) {
            ThrowCannotWrite(path_, QStringLiteral("not enough memory"));
        }
    }
    text.clear();
    next->ini.Save(text);
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        ThrowCannotWrite(path_, file.errorString());
    }
    impl_ = std::move(next);
}
