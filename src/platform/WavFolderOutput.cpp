#include "platform/WavFolderOutput.h"

#include "platform/Chime.h"
#include "platform/SpeechObservers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdint>

namespace {

void WriteAnnouncement(const QString& folder, const QString& text, const TAudio& audio) {
    const QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("."))) {
        throw ESpeechError(QStringLiteral("The speech output folder %1 cannot be created.")
                               .arg(QDir::toNativeSeparators(folder)));
    }
    // One past the highest number in the folder, so the files stay in the order spoken even
    // when some have been taken away.
    // Not static: a playback given up on may still run this while the program ends.
    const QRegularExpression numbered(QStringLiteral("^(\\d+)\\.(wav|txt)$"));
    qint64 last = 0;
    for (const QString& name : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch match = numbered.match(name);
        if (match.hasMatch()) {
            last = std::max(last, match.captured(1).toLongLong());
        }
    }
    // Creating the text file only when it is new keeps two programs writing into one folder
    // from taking the same number.
    QString base;
    QFile textFile;
    for (qint64 number = last + 1;; ++number) {
        base = dir.filePath(QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0')));
        if (QFile::exists(base + QStringLiteral(".wav"))) {
            continue;
        }
        textFile.setFileName(base + QStringLiteral(".txt"));
        if (textFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            break;
        }
        if (!textFile.exists()) {
            throw ESpeechError(
                QStringLiteral("The announcement cannot be written to %1: %2")
                    .arg(QDir::toNativeSeparators(textFile.fileName()), textFile.errorString()));
        }
    }
    const auto fail = [&](const QString& path, const QString& why) {
        textFile.remove();
        throw ESpeechError(QStringLiteral("The announcement cannot be written to %1: %2")
                               .arg(QDir::toNativeSeparators(path), why));
    };
    QByteArray utf8 = text.toUtf8();
    if (!audio.input.isEmpty()) {
        utf8 += '\n' + audio.input.toUtf8();
    }
    if (textFile.write(utf8) != utf8.size() || !textFile.flush()) {
        fail(textFile.fileName(), textFile.errorString());
    }
    textFile.close();
    // The sound file appears whole, under its name, or not at all.
    QSaveFile wavFile(base + QStringLiteral(".wav"));
    if (!wavFile.open(QIODevice::WriteOnly)) {
        fail(wavFile.fileName(), wavFile.errorString());
    }
    const QByteArray wav = WavBytes(audio);
    NotifyFirstAudio();
    wavFile.write(wav);
    if (!wavFile.commit()) {
        fail(wavFile.fileName(), wavFile.errorString());
    }
}

class TFolderOutput final : public TSoundOutput {
public:
    explicit TFolderOutput(const QString& folder) : folder_(folder) {}
    void Play(const TAudio& audio, const QString& text) override {
        WriteAnnouncement(folder_, text, audio);
    }
    QString Name() const override { return QDir::toNativeSeparators(folder_); }

private:
    QString folder_;
};

} // namespace

std::unique_ptr<TSoundOutput> CreateFolderOutput(const QString& folder) {
    return std::make_unique<TFolderOutput>(folder);
}

void ProbeFolderOutput(const QString& folder) {
    const QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("."))) {
        throw ESpeechError(QStringLiteral("The speech output folder %1 cannot be created.")
                               .arg(QDir::toNativeSeparators(folder)));
    }
    // Not a numbered name: the announcements' numbering stays as it is.
    QTemporaryFile probe(dir.filePath(QStringLiteral("varnel-check-XXXXXX.tmp")));
    if (!probe.open() || probe.write("check") != 5 || !probe.flush()) {
        throw ESpeechError(QStringLiteral("The speech output folder %1 cannot be written: %2")
                               .arg(QDir::toNativeSeparators(folder), probe.errorString()));
    }
}
