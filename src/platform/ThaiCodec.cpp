/*
 * Converts text between Qt strings and Thai single-byte encodings through one shared encoder and
 * one shared decoder, which the four public functions call with or without the code page 874
 * extras. ASCII passes unchanged, Thai letters shift by a fixed offset, and the 0x80..0xA0 extras
 * come from the table only when asked for.
 */
#include "platform/ThaiCodec.h"

#include <array>

namespace {

// Thai letters U+0E01..U+0E5B sit at 0xA1..0xFB, offset by 0x0D60; 0xDB..0xDE and 0xFC..0xFF
// are unassigned.
constexpr char16_t kThaiOffset = 0x0E00 - 0xA0;

bool IsAssignedThaiByte(unsigned char b) {
    return (b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB);
}

// Code page 874 additions in 0x80..0xA0 (0 means unassigned).
constexpr std::array<char16_t, 0x21> kCp874Low = {
    0x20AC, 0,      0,      0,      0,      0x2026, 0,      0,      // 80..87
    0,      0,      0,      0,      0,      0,      0,      0,      // 88..8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90..97
    0,      0,      0,      0,      0,      0,      0,      0,      // 98..9F
    0x00A0,                                                         // A0
};

QByteArray Encode(const QString& text, bool withCp874, bool* ok) {
    QByteArray out;
    // Each UTF-16 unit yields exactly one byte, so a surrogate pair becomes two '?' bytes.
    out.reserve(text.size());
    bool allMapped = true;
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c < 0x80) {
            out.append(static_cast<char>(c));
            continue;
        }
        // The range test keeps c - kThaiOffset within 0x01..0xFF before the byte check, e.g.
        // U+0E3F gives 0xDF, while U+0E3B gives 0xDB, which is rejected.
        if (c > kThaiOffset && c <= 0xFF + kThaiOffset &&
            IsAssignedThaiByte(static_cast<unsigned char>(c - kThaiOffset))) {
            out.append(static_cast<char>(c - kThaiOffset));
            continue;
        }
        bool found = false;
        if (withCp874) {
            for (size_t i = 0; i < kCp874Low.size(); ++i) {
                if (kCp874Low[i] != 0 && kCp874Low[i] == c) {
                    out.append(static_cast<char>(0x80 + i));
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            out.append('?');
            allMapped = false;
        }
    }
    // The flag is written only when the caller passed one.
    if (ok) {
        *ok = allMapped;
    }
    return out;
}

QString Decode(const QByteArray& bytes, bool withCp874) {
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.append(QChar(b));
        } else if (IsAssignedThaiByte(b)) {
            out.append(QChar(static_cast<char16_t>(b + kThaiOffset)));
        } else if (withCp874 && b <= 0xA0 && kCp874Low[b - 0x80] != 0) {
            out.append(QChar(kCp874Low[b - 0x80]));
        } else {
            // Unassigned Thai bytes and unknown extras decode to U+FFFD rather than being dropped.
            out.append(QChar(QChar::ReplacementCharacter));
        }
    }
    return out;
}

} // namespace

QByteArray EncodeTis620(const QString& text, bool* ok) {
    return Encode(text, false, ok);
}
QString DecodeTis620(const QByteArray& bytes) {
    return Decode(bytes, false);
}
QByteArray EncodeCp874(const QString& text, bool* ok) {
    return Encode(text, true, ok);
}
QString DecodeCp874(const QByteArray& bytes) {
    return Decode(bytes, true);
}
