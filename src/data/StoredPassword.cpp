#include "data/StoredPassword.h"

#include "platform/Crypto.h"
#include "platform/ThaiCodec.h"

namespace {

QByteArray Key() {
    return Sha1(QByteArrayLiteral("elk.woodpile.8193"));
}

} // namespace

QString EncryptPassword(const QString& password) {
    if (password.isEmpty()) {
        return {};
    }
    TRc4 cipher(Key());
    return QString::fromLatin1(cipher.Apply(EncodeCp874(password)).toBase64());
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
