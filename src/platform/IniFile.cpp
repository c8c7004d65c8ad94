#include "platform/IniFile.h"

#include "platform/Errors.h"
#include "platform/ThaiCodec.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <SimpleIni.h>

struct TIniFile::Impl {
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

} // namespace

TIniFile::TIniFile(const QString& path) : path_(path), impl_(std::make_unique<Impl>()) {
    impl_->ini.SetSpaces(false);
    if (Exists()) {
        impl_->ini.LoadFile(QFile::encodeName(path_).constData());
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

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    // A line break would end the value and start a line of its own: refuse rather than write
    // a file that reads back as something else.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) {
        throw EVarnelError(
            QStringLiteral("A value for %1 in %2 may not hold a line break").arg(key, path_));
    }
    impl_->ini.SetValue(section.toUtf8().constData(), key.toUtf8().constData(),
                        value.toUtf8().constData());
    std::string text;
    impl_->ini.Save(text);
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        throw EVarnelError(QStringLiteral("Cannot write %1: %2").arg(path_, file.errorString()));
    }
}
