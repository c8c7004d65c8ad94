#pragma once

#include <QByteArray>

// RC4 stream cipher. Each object starts a fresh keystream at its first byte.
class TRc4 {
public:
    explicit TRc4(const QByteArray& key);
    // Encrypts or decrypts (the same operation), continuing the keystream.
    QByteArray Apply(const QByteArray& data);

private:
    unsigned char s_[256];
    unsigned char i_ = 0;
    unsigned char j_ = 0;
};

QByteArray Sha1(const QByteArray& data);
