#pragma once

#include <QString>

// What the Thai synthesizer is given for an announcement. espeak-ng's Thai rules read a dotted
// title such as "ด.ช." letter by letter in English and a number digit by digit; a Windows Thai
// voice reads both itself. The announcement as composed stays what the desk shows and writes.
//
// Rewritten:
//  - titles and abbreviations from a small table (ด.ช. เด็กชาย, ด.ญ. เด็กหญิง, น.ส. นางสาว,
//    นพ. นายแพทย์, พญ. แพทย์หญิง, ทพ. ทันตแพทย์, ทพญ./ทพ.ญ. ทันตแพทย์หญิง, ภก. เภสัชกร,
//    ภญ. เภสัชกรหญิง, ดร. ด็อกเตอร์, ผศ. ผู้ช่วยศาสตราจารย์, รศ. รองศาสตราจารย์,
//    ร.พ./รพ. โรงพยาบาล, รพ.สต. โรงพยาบาลส่งเสริมสุขภาพตำบล). Spaces around the dots are
//    allowed, and a title with a dot inside may leave off its last dot before a space or the
//    end. One without a dot inside ("นพ.") is read only where it starts a word, or right after
//    the calling word "เชิญ" it is glued to, so the tail of a longer abbreviation ("กทพ.") is
//    left alone; none is read when a single letter and a dot follow ("น.ส.พ.").
//  - runs of digits, ASCII or Thai (๐-๙), and digits grouped by commas ("1,000,000"), as a
//    whole number in Thai words: 12 สิบสอง, 21 ยี่สิบเอ็ด, 101 หนึ่งร้อยเอ็ด, 1000000
//    หนึ่งล้าน; leading zeros are dropped (012 สิบสอง, 000 ศูนย์). A plain run of more than
//    seven digits is an HN, a phone or an ID number rather than an amount, and is read one digit
//    at a time, leading zeros included, the words apart: "0812345678" "ศูนย์ แปด หนึ่ง ...".
//  - nothing else: Thai words, Latin letters and punctuation reach the engine as they are.
QString ThaiReadingOf(const QString& sentence);
