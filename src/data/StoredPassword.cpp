#include "data/StoredPassword.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/ThaiCodec.h"

#include <QStringList>

namespace {

QByteArray Key() {
    return Sha1(QByteArrayLiteral("elk.woodpile.8193"));
}

// The characters of a password that code page 874 has no byte for, each once, in the order
// typed. Whole characters, so an emoji is named as itself rather than as two halves.
QStringList UnstorableCharacters(const QString& password) {
    QStringList found;
    for (const char32_t codePoint : password.toUcs4()) {
        const QString character = QString::fromUcs4(&codePoint, 1);
        bool ok = false;
        EncodeCp874(character, &ok);
        if (!ok && !found.contains(character)) {
            found.append(character);
        }
    }
    return found;
}

} // namespace

QString EncryptPassword(const QString& password) {
    if (password.isEmpty()) {
        return {};
    }
    bool ok = false;
    const QByteArray bytes = EncodeCp874(password, &ok);
    if (!ok) {
        // Stored as '?', it would never match the password on the server.
        const QStringList unstorable = UnstorableCharacters(password);
        const QString named = unstorable.join(QStringLiteral(", "));
        throw EVarnelError(
            QStringLiteral("รหัสผ่านมีอักขระที่เก็บไม่ได้ (%1)\r"
                           "The password holds %2 (%1) that cannot be stored. Use Thai or "
                           "English letters, digits and punctuation.")
                .arg(named, unstorable.size() == 1 ? QStringLiteral("a character")
                                                   : QStringLiteral("characters")));
    }
    TRc4 cipher(Key());
    return QString::fromLatin1(cipher.Apply(bytes).toBase64());
}

QString DecryptPassword(const QString& stored) {
    if (stored.isEmpty()) {
        return {};
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return {};
    }
    TRc4 cipher(Key());
    return DecodeCp874(cipher.Apply(*decoded));
}
