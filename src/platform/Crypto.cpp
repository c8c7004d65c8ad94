/*
 * Provides RC4 and Qt's SHA-1. The constructor runs RC4's key schedule over s_, and Apply keeps i_
 * and j_ between calls, so applying it to two halves in turn gives the same bytes as applying it
 * once to the whole.
 */
#include "platform/Crypto.h"

#include <QCryptographicHash>

#include <utility>

TRc4::TRc4(const QByteArray& key) {
    for (int n = 0; n < 256; ++n) {
        s_[n] = static_cast<unsigned char>(n);
    }
    if (key.isEmpty()) {
        return;
    }
    unsigned char j = 0;
    for (int n = 0; n < 256; ++n) {
        // The key's bytes repeat cyclically across the 256 steps.
        j = static_cast<unsigned char>(j + s_[n] + static_cast<unsigned char>(key[n % key.size()]));
        std::swap(s_[n], s_[j]);
    }
}

QByteArray TRc4::Apply(const QByteArray& data) {
    QByteArray out(data.size(), Qt::Uninitialized);
    for (qsizetype n = 0; n < data.size(); ++n) {
        i_ = static_cast<unsigned char>(i_ + 1);
        j_ = static_cast<unsigned char>(j_ + s_[i_]);
        std::swap(s_[i_], s_[j_]);
        const unsigned char k = s_[static_cast<unsigned char>(s_[i_] + s_[j_])];
        out[n] = static_cast<char>(static_cast<unsigned char>(data[n]) ^ k);
    }
    return out;
}

QByteArray Sha1(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}
