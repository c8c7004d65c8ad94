#pragma once

// Words the rules of the Thai reader get wrong, with their phonemes as the reader writes them:
// syllables joined by "|", tone digits after the vowel (3 mid, 2 low, 5 falling, 4 high,
// 1 rising). Irregular words of everyday Thai, the fixed words of the announcements and titles,
// name parts read against the rules, and loanwords.

struct TThaiWord {
    const char* word;
    const char* phonemes;
};

inline constexpr TThaiWord kThaiWords[] = {
    // The announcements and titles.
    {"ค่ะ", "k_ha5"},
    {"คะ", "k_ha4"},
    {"ครับ", "k_hrap4"},
    {"ด็อกเตอร์", "dOk4|t@:5"},
    {"เภสัชกร", "p_he:3|sat2|tSha4|kO:3n"},
    {"เภสัชกรหญิง", "p_he:3|sat2|tSha4|kO:3n|jiN1"},
    {"ทันตแพทย์", "t_han3|ta2|p_hE:5t"},
    {"ศาสตราจารย์", "sa:t2|tra:3|tSa:3n"},
    {"โรงพยาบาล", "ro:3N|p_ha4|ja:3|ba:3n"},
    {"พยาบาล", "p_ha4|ja:3|ba:3n"},
    {"ส่งเสริม", "soN2|s@:1m"},
    {"สุขภาพ", "suk2|k_ha2|p_ha:5p"},
    {"ตำบล", "tam3|bon3"},
    {"อำเภอ", "?am3|p_h@:3"},
    // Everyday words read against the rules.
    {"ก็", "kO:5"},
    {"น้ำ", "na:m4"},
    {"เล่น", "le:n5"},
    {"ไม้", "ma:j4"},
    {"เช้า", "tSha:w4"},
    {"เก้า", "ka:w5"},
    {"เท้า", "t_ha:w4"},
    {"เจ้า", "tSa:w5"},
    {"ได้", "da:j5"},
    {"ไทย", "t_haj3"},
    {"เพชร", "p_het4"},
    {"สามารถ", "sa:1|ma:5t"},
    {"กรุณา", "ka2|ru4|na:3"},
    {"บริษัท", "bO:3|ri4|sat2"},
    {"บริการ", "bO:3|ri4|ka:3n"},
    {"ธรรมชาติ", "t_ham3|ma4|tSha:5t"},
    {"ธรรมดา", "t_ham3|ma3|da:3"},
    {"ตำรวจ", "tam3|ru@2t"},
    {"ประโยชน์", "pra2|jo:5t"},
    {"ปรารถนา", "pra:t2|t_ha2|na:3"},
    {"ภรรยา", "p_han3|ra4|ja:3"},
    {"กษัตริย์", "ka2|sat2"},
    {"ลักษณะ", "lak4|sa2|na4"},
    {"ศูนย์", "su:1n"},
    {"อยู่", "ju:2"},
};
