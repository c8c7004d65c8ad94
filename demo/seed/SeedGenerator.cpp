/*
 * Generates a reproducible demo hospital database as tab-separated files for MySQL's LOAD DATA,
 * plus a load.sql that loads them in order. generate checks the options, then a Generator builds
 * surnames, patients and visits in memory from one seeded Rng, in that order: patients need the
 * surnames, and visits need the patients sorted by registration day. The writers then turn those
 * rows into one file per table through TsvWriter, still drawing from the same Rng, so the order of
 * the writes is part of the output. The call history draws from a stream of its own. Dates are
 * held as day counts from 1970-01-01 and converted by the civil-date helpers.
 */
#include "SeedGenerator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <stdexcept>
#include <unordered_set>

namespace fs = std::filesystem;

namespace varnel::seed {

// ---------------------------------------------------------------- dates

int daysFromCivil(const Date& d) {
    // Howard Hinnant's algorithm: exact for the proleptic Gregorian calendar.
    const int y = d.year - (d.month <= 2 ? 1 : 0);
    // Floor division by 400 that also holds for negative years: y = -1 gives (-1 - 399) / 400 =
    // -1, not 0.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Months are counted from March so that a leap day falls last in the year: March 1 gives doy 0
    // and January 1 gives 306.
    const int doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01, so the result is 0 for 1970-01-01 and
    // negative before it.
    return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil: civilFromDays(0) is 1970-01-01, and each round trip through both gives
// back the same date.
Date civilFromDays(int days) {
    days += 719468;
    const int era = (days >= 0 ? days : days - 146096) / 146097;
    const int doe = days - era * 146097;
    // Year of the 400-year era, 0 to 399, with the leap days of the era taken out before dividing
    // by 365.
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int day = doy - (153 * mp + 2) / 5 + 1;
    // mp is the March-based month index: 0 to 9 are March to December, 10 and 11 are January and
    // February.
    const int month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next civil year in the March-based count, hence the added
    // year.
    return Date{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

Date addDays(const Date& d, int days) {
    return civilFromDays(daysFromCivil(d) + days);
}

static bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12; it indexes the table directly with no check.
static int daysInMonth(int y, int m) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Clamps the day for February 29: 2024-02-29 plus one year gives 2025-02-28.
Date addYears(const Date& d, int years) {
    Date r{d.year + years, d.month, d.day};
    r.day = std::min(r.day, daysInMonth(r.year, r.month));
    return r;
}

// Whole years completed on `on`. Born 2010-06-15: 14 on 2025-06-14, 15 on 2025-06-15. Someone born
// on February 29 counts as one year older only from March 1 in other years.
int ageInYears(const Date& birthday, const Date& on) {
    int age = on.year - birthday.year;
    if (on.month < birthday.month || (on.month == birthday.month && on.day < birthday.day))
        --age;
    return age;
}

std::string formatIso(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

// Accepts exactly YYYY-MM-DD. A non-digit makes number return -1, which the range check then
// rejects; years before 1900 and days past the month's end (2023-02-29) give nullopt.
std::optional<Date> parseIso(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    auto number = [&](std::size_t from, std::size_t len) {
        int v = 0;
        for (std::size_t i = from; i < from + len; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    const Date d{number(0, 4), number(5, 2), number(8, 2)};
    if (d.year < 1900 || d.month < 1 || d.month > 12 || d.day < 1 ||
        d.day > daysInMonth(d.year, d.month))
        return std::nullopt;
    return d;
}

// The calendar date in the local time zone, through POSIX localtime_r.
Date localToday() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// ------------------------------------------------------- identifiers

// Appends v in decimal, zero-padded to `width` digits. Much faster than
// snprintf, which matters for the millions of fields of a hospital's size.
static void appendDigits(std::string& out, std::uint64_t v, int width = 1) {
    // Digits go in backwards and are copied out reversed; the do-while writes "0" for zero. Width
    // only pads and never cuts: 7 at width 3 gives "007", 12345 at width 2 gives "12345".
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n < width)
        tmp[n++] = '0';
    while (n > 0)
        out += tmp[--n];
}

static std::string padded(std::uint64_t v, int width) {
    std::string s;
    appendDigits(s, v, width);
    return s;
}

// Weights the twelve digits 13 down to 2 and takes (11 - sum mod 11) mod 10. For "110000000001"
// the sum is 13 + 12 + 2 = 27; 27 mod 11 = 5, so the check digit is 6. Returns -1 for a wrong
// length or a non-digit.
int cidCheckDigit(std::string_view first12) {
    if (first12.size() != 12)
        return -1;
    int sum = 0;
    for (std::size_t i = 0; i < 12; ++i) {
        const char c = first12[i];
        if (c < '0' || c > '9')
            return -1;
        sum += (c - '0') * static_cast<int>(13 - i);
    }
    return (11 - sum % 11) % 10;
}

// Valid only with 13 characters, all digits, and the last equal to the check digit of the first
// twelve.
bool isValidCid(std::string_view cid) {
    if (cid.size() != 13 || cid[12] < '0' || cid[12] > '9')
        return false;
    return cidCheckDigit(cid.substr(0, 12)) == cid[12] - '0';
}

// Two digits of the year, then the running number at seven digits: year 2568 with running 42 gives
// "680000042".
std::string makeHn(int buddhistYear, int running) {
    std::string hn;
    hn.reserve(9);
    appendDigits(hn, static_cast<std::uint64_t>(buddhistYear % 100), 2);
    appendDigits(hn, static_cast<std::uint64_t>(running), 7);
    return hn;
}

// Buddhist year (year + 543) mod 100, month, day, then a six-digit sequence: 2025-03-07 with
// sequence 12 gives "680307000012".
std::string makeVn(const Date& visitDate, int sequence) {
    std::string vn;
    vn.reserve(12);
    appendDigits(vn, static_cast<std::uint64_t>((visitDate.year + 543) % 100), 2);
    appendDigits(vn, static_cast<std::uint64_t>(visitDate.month), 2);
    appendDigits(vn, static_cast<std::uint64_t>(visitDate.day), 2);
    appendDigits(vn, static_cast<std::uint64_t>(sequence), 6);
    return vn;
}

// Sex '1' gets the male titles; any other value, including 0, gets the female ones. Under 15 gives
// the child titles, and `married` only matters for women of 15 and over.
std::string_view titleFor(char sex, int age, bool married) {
    if (sex == '1')
        return age < 15 ? "ด.ช." : "นาย";
    if (age < 15)
        return "ด.ญ.";
    return married ? "นาง" : "นางสาว";
}

bool isTis620Text(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Thai letters are the only non-ASCII characters TIS-620 has, all of
        // them three-byte UTF-8 sequences E0 B8 xx / E0 B9 xx.
        if (c != 0xE0 || i + 2 >= s.size())
            return false;
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        const auto c2 = static_cast<unsigned char>(s[i + 2]);
        if ((c1 != 0xB8 && c1 != 0xB9) || (c2 & 0xC0) != 0x80)
            return false;
        // Offset from U+0E00: U+0E01..U+0E3A and U+0E3F..U+0E5B are in TIS-620.
        const unsigned off = (c1 - 0xB8u) * 64u + (c2 & 0x3Fu);
        if (off == 0x00 || (off >= 0x3B && off <= 0x3E) || off > 0x5B)
            return false;
        i += 3;
    }
    return true;
}

// ------------------------------------------------------------ the data

namespace {

// Marks a missing day count; TsvWriter::date writes NULL for it and ageOn gives -1.
constexpr int kNoDate = INT32_MIN;

// Deterministic draws on top of mt19937_64. The standard distributions are
// implementation defined, so they are not used: the same seed gives the
// same files with any standard library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t next() { return engine_(); }
    // Uniform in [0, n).
    std::int64_t below(std::int64_t n) {
        // n must be positive. The modulo bias is negligible for the small ranges drawn here.
        return static_cast<std::int64_t>(engine_() % static_cast<std::uint64_t>(n));
    }
    // Uniform in [lo, hi].
    std::int64_t between(std::int64_t lo, std::int64_t hi) { return lo + below(hi - lo + 1); }
    // The top 53 bits scaled by 2^-53: a double in [0, 1) that never reaches 1.
    double unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }
    template <class T, std::size_t N> const T& pick(const std::array<T, N>& a) {
        return a[static_cast<std::size_t>(below(N))];
    }
    // Index drawn with the given weights.
    template <class Weights> std::size_t weighted(const Weights& weights) {
        double total = 0;
        for (double w : weights)
            total += w;
        double x = unit() * total;
        std::size_t i = 0;
        for (; i + 1 < std::size(weights); ++i) {
            x -= weights[i];
            if (x < 0)
                break;
        }
        return i;
    }

private:
    std::mt19937_64 engine_;
};

// fillPatient and the writers draw first-name indexes below 60, so both lists must keep 60
// entries.
constexpr std::array<const char*, 60> kMaleNames{
    "สมชาย",  "สมศักดิ์",  "สมบัติ",   "ประเสริฐ", "วิชัย",   "สุรชัย",     "ธนากร",  "ณัฐพล",   "กิตติศักดิ์",
    "อนุชา",   "ชัยวัฒน์",  "ประยุทธ", "สมพงษ์",   "บุญมี",   "บุญส่ง",     "สุริยา",   "อภิชาติ",  "วีระพงษ์",
    "ธีรวัฒน์",  "พงศกร",  "ศุภชัย",   "จักรพันธ์",  "ปิยะ",   "เกียรติศักดิ์", "มานพ",   "สุเมธ",   "ทองดี",
    "สมหมาย", "นพดล",   "วรวุฒิ",   "ภานุวัฒน์",  "ณัฐวุฒิ",  "ธนวัฒน์",    "กฤษดา",  "อำนาจ",  "ชาญวิทย์",
    "ไพโรจน์", "สุทธิพงษ์", "เอกชัย",  "ธีระ",     "อดิศักดิ์", "ปรีชา",     "สุนทร",   "วิทยา",   "บุญเลิศ",
    "สมคิด",   "ประสิทธิ์", "ทวีศักดิ์",  "จิรายุ",    "ภูมิพัฒน์", "ธนภัทร",    "ปัณณวัฒน์", "กิตติพัฒน์", "ศิวกร",
    "พีรพล",   "รัฐพล",   "ชยพล",   "ธนกฤต",   "ณภัทร",  "ปกรณ์"};

constexpr std::array<const char*, 60> kFemaleNames{
    "สมศรี",   "สมหญิง",    "มาลี",     "ประไพ",  "สุดารัตน์", "วันเพ็ญ",   "กาญจนา", "จันทร์เพ็ญ", "นงลักษณ์",
    "พรทิพย์",  "รัตนา",     "วิไลวรรณ", "อรุณี",    "ศิริพร",   "สุภาพร",   "ปิยะนุช",  "ณัฐธิดา",   "กมลชนก",
    "ธิดารัตน์", "อัญชลี",     "จิราพร",   "เพ็ญศรี",  "บุษบา",   "ลำดวน",   "ทองใบ",  "สายสุนีย์",  "อำไพ",
    "นิตยา",   "ปราณี",     "พิมพ์ชนก",  "ชุติมา",   "ธนพร",   "ศศิธร",    "วรรณา",  "ยุพิน",     "สุนิสา",
    "อรทัย",   "มณีรัตน์",    "จุฑามาศ",  "ปวีณา",   "รุ่งนภา",  "กัญญารัตน์", "ณัฐชา",   "พัชรินทร์",  "นภัสสร",
    "ภัทรา",   "เบญจวรรณ", "สุกัญญา",   "ดวงใจ",  "อารีย์",   "ละเอียด",  "บัวผัน",   "คำปุน",    "ประภาพร",
    "ญาณิศา",  "ณิชาภัทร",   "กัญญาณัฐ",  "พิชชาพร", "อริสา",   "วาสนา"};

constexpr std::array<const char*, 100> kLastNames{
    "แสงทอง",    "ศรีสุข",    "บุญมา",       "ทองคำ",     "สุขสวัสดิ์",     "ใจดี",      "รักไทย",
    "วงศ์สวัสดิ์",   "ศรีวงศ์",   "จันทร์แก้ว",    "แก้วมณี",     "พรหมมา",     "สมบูรณ์",    "มั่นคง",
    "เจริญสุข",    "ทองดี",    "บุญเรือง",     "ศรีสมบัติ",    "พึ่งบุญ",       "อินทร์แก้ว",  "คำแก้ว",
    "ปัญญาดี",     "สายทอง",  "ชัยมงคล",     "วิเศษสุข",    "ประเสริฐศรี",  "เพชรรัตน์",  "ทองสุข",
    "บุญประเสริฐ", "นาคสวัสดิ์", "ศรีประเสริฐ",  "แสงอรุณ",    "มณีวงศ์",      "สุวรรณรัตน์", "จันทร์หอม",
    "พันธ์ดี",      "ดวงดี",    "ศรีทอง",      "เรืองศรี",    "สิทธิชัย",      "วงศ์ใหญ่",   "ชาญชัย",
    "บุญยืน",      "ยอดเยี่ยม", "กาญจนวงศ์",   "ธนสาร",     "อ่อนศรี",      "นิลสุวรรณ",  "พรมแดง",
    "คงสุข",      "สุขเจริญ",  "ทองมา",      "เกษมสุข",    "ศักดิ์สิทธิ์",     "อุดมสุข",    "รุ่งเรือง",
    "มีสุข",       "สีดา",     "ชูศรี",        "พูลผล",      "สว่างวงศ์",    "หอมจันทร์",  "ขำคม",
    "ทิพย์มณี",     "ศรีเมือง",  "บัวแก้ว",      "คำมูล",      "ปานทอง",     "อินทะวงศ์",  "จันทร์ดี",
    "วงศ์คำ",     "ไชยวงศ์",  "แก้วประเสริฐ", "นามวงศ์",    "ภูมิใจ",       "สุขใจ",     "มหาวงศ์",
    "เทพสุวรรณ",  "ชนะภัย",   "พรหมวงศ์",    "ศรีจันทร์",    "ทองประเสริฐ", "ละออ",     "สมใจ",
    "บุตรดี",      "แสนสุข",   "จิตรดี",       "ธรรมวงศ์",   "โพธิ์ทอง",     "ประทุมทอง", "เหลืองอ่อน",
    "ศรีนวล",     "ปิ่นทอง",   "ดอกไม้",      "ทรัพย์สมบูรณ์", "รัตนพันธ์",     "กิตติวงศ์",   "ศรีสวัสดิ์",
    "พุ่มพวง",     "อยู่เย็น"};

// Thai surnames are mostly compounds of a few roots, so most surnames are
// made from these to give a realistic spread of distinct names.
constexpr std::array<const char*, 32> kSurnameHeads{
    "ศรี",    "ทอง",  "แก้ว",  "บุญ",   "สุข",  "จันทร์", "แสง", "เพชร", "มณี",  "ชัย",  "พร",
    "ศักดิ์",   "เจริญ", "อินทร์", "พรหม", "นาค", "ธรรม", "สิทธิ์", "กิตติ",  "รัตน", "ทิพย์", "วิเศษ",
    "ประทุม", "พูล",   "คำ",   "เรือง", "ดวง", "ปัญญา", "สาย", "บัว",   "โพธิ์", "นิล"};
// Heads and tails are combined in every pair except a head with itself as tail; duplicates of
// listed surnames are dropped in buildSurnames.
constexpr std::array<const char*, 32> kSurnameTails{
    "วงศ์", "สุข",   "ศรี",  "ทอง",  "ดี",   "มา",  "แก้ว", "สวัสดิ์", "ประเสริฐ", "มงคล",  "เจริญ",
    "รัตน์", "พันธ์",  "ชัย",  "ภักดี",  "นิยม", "สกุล", "กุล",  "เดช",  "วัฒนา",    "ไพบูลย์", "ยืน",
    "พงษ์", "สมบัติ", "บุตร", "เมือง", "ทิพย์", "คำ",  "อ่อน", "เรือง", "นาม",     "ศักดิ์"};

// kind decides how pttypeNo forms the right's card number and which extra card rows writeCards
// adds.
struct PttypeInfo {
    const char* code;
    const char* name;
    const char* pcode;
    const char* paidst;
    const char* hipdata;
    double weight;
    enum Kind { Cash, Cid, Foreign, Policy } kind;
};

// The weights sum to 95.5; "40" takes 44 of them. "99" has weight 0, so no patient is given it,
// and writeCodes marks it as not in use.
constexpr std::array<PttypeInfo, 12> kPttypes{{
    {"10", "ชำระเงินเอง", "A1", "01", "A1", 7, PttypeInfo::Cash},
    {"20", "ข้าราชการ เบิกจ่ายตรงกรมบัญชีกลาง", "A2", "02", "OFC", 10, PttypeInfo::Cid},
    {"21", "รัฐวิสาหกิจ", "A2", "02", "OFC", 1.5, PttypeInfo::Cid},
    {"30", "ประกันสังคม", "A7", "02", "SSS", 12, PttypeInfo::Cid},
    {"40", "หลักประกันสุขภาพถ้วนหน้า ในเขต", "UC", "03", "UCS", 44, PttypeInfo::Cid},
    {"41", "หลักประกันสุขภาพถ้วนหน้า นอกเขต", "UC", "03", "UCS", 8, PttypeInfo::Cid},
    {"42", "หลักประกันสุขภาพถ้วนหน้า เด็ก 0-12 ปี", "UC", "03", "UCS", 5, PttypeInfo::Cid},
    {"50", "ผู้พิการ ท.74", "UC", "03", "UCS", 2, PttypeInfo::Cid},
    {"60", "แรงงานต่างด้าว", "AL", "02", "NRD", 2, PttypeInfo::Foreign},
    {"70", "พนักงานส่วนท้องถิ่น อปท.", "A2", "02", "LGO", 3, PttypeInfo::Cid},
    {"89", "ประกันชีวิต บริษัทประกัน", "A1", "01", "A1", 1, PttypeInfo::Policy},
    {"99", "อื่นๆ", "Z", "01", "Z", 0, PttypeInfo::Cash},
}};
// Positions in kPttypes, not codes: index 0 is "10" and index 6 is "42"; reordering the table
// changes what these mean.
constexpr std::size_t kPttypeCash = 0;
constexpr std::size_t kPttypeUcChild = 6;

struct SpcltyInfo {
    const char* code;
    const char* name;
    const char* depcode;
    const char* shortname;
    double weight;      // adults
    double childWeight; // under 15
};

// A weight of 0 means that age group is never sent there; "16" has 0 for both, so no visit gets
// it.
constexpr std::array<SpcltyInfo, 16> kSpclties{{
    {"01", "อายุรกรรม", "010", "MED", 24, 0},
    {"02", "ศัลยกรรม", "011", "SUR", 7, 3},
    {"03", "สูติกรรม", "012", "OB", 3, 0},
    {"04", "นรีเวชกรรม", "012", "GYN", 3, 0},
    {"05", "กุมารเวชกรรม", "013", "PED", 0, 45},
    {"06", "โสต ศอ นาสิก", "014", "ENT", 3, 4},
    {"07", "จักษุวิทยา", "015", "EYE", 4, 2},
    {"08", "ศัลยกรรมออร์โธปิดิกส์", "016", "ORT", 5, 3},
    {"09", "จิตเวช", "017", "PSY", 2, 1},
    {"10", "เวชศาสตร์ฟื้นฟู", "018", "REH", 3, 1},
    {"11", "ทันตกรรม", "019", "DEN", 7, 10},
    {"12", "เวชศาสตร์ฉุกเฉิน", "020", "ER", 5, 6},
    {"13", "เวชปฏิบัติทั่วไป", "021", "GP", 30, 25},
    {"14", "แพทย์แผนไทย", "022", "TTM", 2, 0},
    {"15", "เวชกรรมสังคม", "023", "PCU", 2, 0},
    {"16", "รังสีวิทยา", "024", "XRAY", 0, 0},
}};

constexpr std::array<const char*, 20> kIcd10{"J069", "I10",  "E119", "K297", "M545", "J029", "A09",
                                             "R51",  "N390", "Z000", "K021", "H109", "L239", "E785",
                                             "B349", "R509", "J209", "M179", "Z349", "F412"};

// "40" appears four times, so four of ten draws give that province.
constexpr std::array<const char*, 10> kProvinces{"40", "40", "40", "40", "44",
                                                 "46", "30", "41", "36", "45"};
constexpr std::array<const char*, 6> kOtherHospitals{"10670", "10705", "10706",
                                                     "11006", "04007", "10671"};
constexpr std::array<const char*, 5> kAllergies{"Penicillin", "Sulfa", "Aspirin",
                                                "แพ้ยา Amoxicillin", "Ibuprofen ผื่นคัน"};
constexpr std::array<const char*, 3> kRoads{"ถนนมิตรภาพ", "ถนนศรีจันทร์", "ถนนหน้าเมือง"};

// Clinic hours: relative number of arrivals in each hour of the day.
constexpr std::array<double, 24> kHourWeights{0.3, 0.2, 0.2, 0.2, 0.2, 0.3, 2,   14,
                                              18,  16,  12,  7,   4,   8,   7,   5,
                                              3,   2,   1.5, 1,   0.8, 0.6, 0.5, 0.4};

// How many times as many visits a day of the call history has as another day, in a database
// whose days have fewer than kBusyDayVisits visits on average.
constexpr double kCallHistoryBoost = 25;
constexpr std::int64_t kBusyDayVisits = 100;

// The order here is the order writeCalls writes its fields and load.sql lists them.
const std::vector<std::string> kCallColumns{
    "called_at", "desk", "service_point", "said", "queue_number", "vn", "hn"};

// Tags the patients makePatients creates around the age-15 and age-16 birthdays relative to today,
// plus the missing-birthday and missing-sex cases; every tagged patient gets a visit today.
enum Boundary : std::uint8_t {
    None,
    Turns15Today,
    Turns15Tomorrow,
    Turns16Today,
    Turns16Tomorrow,
    Past16ByOneDay,
    GirlOf10,
    NullBirthday,
    NullSex,
};

// birth, reg and lastVisit are day counts; fname indexes a first-name list and lname the surnames
// vector; pttype indexes kPttypes and chw kProvinces.
struct Patient {
    std::uint64_t cid = 0;
    int birth = kNoDate;
    int reg = 0;
    int lastVisit = kNoDate;
    int running = 0;
    std::uint16_t fname = 0;
    std::uint16_t lname = 0;
    char sex = '1';     // 0 for NULL
    char nameSex = '1'; // which list the first name came from
    bool married = false;
    Boundary boundary = None;
    std::uint8_t pttype = 0;
    std::uint8_t chw = 0;
};

// day is a day count, patient an index into patients, seconds the arrival time after midnight; seq
// and oqueue are numbered per day by addDay.
struct Visit {
    int day = 0;
    int patient = 0;
    int seconds = 0;
    int seq = 0;
    int oqueue = 0;
    int depQueue = -1; // -1 for NULL
    std::uint8_t spclty = 0;
    std::uint8_t pttype = 0;
};

// Backquotes each name and joins with ", " for the column list of a LOAD DATA statement.
std::string joinColumns(const std::vector<std::string>& cols) {
    std::string s;
    for (const auto& c : cols) {
        if (!s.empty())
            s += ", ";
        s += '`' + c + '`';
    }
    return s;
}

// Buffered writer of one LOAD DATA file (default FIELDS/LINES options).
class TsvWriter {
public:
    TsvWriter(const fs::path& path, std::size_t columns) : path_(path), columns_(columns) {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_)
            throw std::runtime_error("cannot write " + path.string());
        // Room past the flush point, so the row that crosses it usually fits without the buffer
        // growing.
        buf_.reserve(kFlushAt + 4096);
    }
    ~TsvWriter() {
        if (file_)
            std::fclose(file_);
    }
    TsvWriter(const TsvWriter&) = delete;
    TsvWriter& operator=(const TsvWriter&) = delete;

    // Escapes backslash, tab, newline and carriage return as LOAD DATA's default escapes read them
    // back: a value with a tab inside is written as backslash-t and stays one field.
    TsvWriter& text(std::string_view s) {
        sep();
        for (char c : s) {
            switch (c) {
            case '\\':
                buf_ += "\\\\";
                break;
            case '\t':
                buf_ += "\\t";
                break;
            case '\n':
                buf_ += "\\n";
                break;
            case '\r':
                buf_ += "\\r";
                break;
            default:
                buf_ += c;
            }
        }
        return *this;
    }
    // LOAD DATA reads an unquoted \N as NULL, unlike an empty field.
    TsvWriter& null() {
        sep();
        buf_ += "\\N";
        return *this;
    }
    // More of the field just written, as it stands (no tab, line end or backslash in it).
    TsvWriter& raw(std::string_view s) {
        buf_ += s;
        return *this;
    }
    TsvWriter& integer(std::int64_t v) {
        sep();
        if (v < 0)
            buf_ += '-';
        appendDigits(buf_, static_cast<std::uint64_t>(v < 0 ? -v : v));
        return *this;
    }
    TsvWriter& digits(std::uint64_t v, int width) {
        sep();
        appendDigits(buf_, v, width);
        return *this;
    }
    // kNoDate becomes NULL; any other day count is written as YYYY-MM-DD.
    TsvWriter& date(int days) {
        if (days == kNoDate)
            return null();
        sep();
        const Date d = civilFromDays(days);
        appendDigits(buf_, static_cast<std::uint64_t>(d.year), 4);
        buf_ += '-';
        appendDigits(buf_, static_cast<std::uint64_t>(d.month), 2);
        buf_ += '-';
        appendDigits(buf_, static_cast<std::uint64_t>(d.day), 2);
        return *this;
    }
    // Seconds after midnight as HH:MM:SS: 86399 gives 23:59:59.
    TsvWriter& time(int seconds) {
        sep();
        appendDigits(buf_, static_cast<std::uint64_t>(seconds / 3600), 2);
        buf_ += ':';
        appendDigits(buf_, static_cast<std::uint64_t>(seconds / 60 % 60), 2);
        buf_ += ':';
        appendDigits(buf_, static_cast<std::uint64_t>(seconds % 60), 2);
        return *this;
    }
    // Satang as baht with two decimals: 12345 gives "123.45". The callers pass only non-negative
    // amounts.
    TsvWriter& money(std::int64_t satang) {
        sep();
        appendDigits(buf_, static_cast<std::uint64_t>(satang / 100));
        buf_ += '.';
        appendDigits(buf_, static_cast<std::uint64_t>(satang % 100), 2);
        return *this;
    }
    // Throws if a row has more or fewer fields than columns, which catches a missed or extra field
    // in a writer. The buffer goes to the file once it passes 1 MiB.
    void endRow() {
        if (field_ != columns_)
            throw std::logic_error(path_.filename().string() + ": row has " +
                                   std::to_string(field_) + " fields, expected " +
                                   std::to_string(columns_));
        buf_ += '\n';
        field_ = 0;
        ++rows_;
        if (buf_.size() >= kFlushAt)
            flush();
    }
    // Buffered rows reach the file only through close; the destructor just closes the file.
    // Returns the number of rows written.
    std::int64_t close() {
        flush();
        const bool failed = std::fclose(file_) != 0;
        file_ = nullptr;
        if (failed)
            throw std::runtime_error("cannot write " + path_.string());
        return rows_;
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    // A tab before every field except the first of a row; endRow resets the count.
    void sep() {
        if (field_++ > 0)
            buf_ += '\t';
    }
    void flush() {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size())
            throw std::runtime_error("cannot write " + path_.string());
        buf_.clear();
    }

    fs::path path_;
    std::size_t columns_;
    std::FILE* file_ = nullptr;
    std::string buf_;
    std::size_t field_ = 0;
    std::int64_t rows_ = 0;
};

const std::vector<std::string> kPatientColumns{
    "hn",          "pname",      "fname",       "lname",      "occupation",     "citizenship",
    "nationality", "religion",   "birthday",    "sex",        "marrystatus",    "bloodgrp",
    "cid",         "addrpart",   "moopart",     "road",       "tmbpart",        "amppart",
    "chwpart",     "po_code",    "hometel",     "informname", "informrelation", "informtel",
    "fathername",  "mothername", "drugallergy", "death",      "firstday",       "last_visit",
    "hcode",       "type_area",  "last_update"};
const std::vector<std::string> kOvstColumns{
    "vn",         "hn",       "vstdate",      "vsttime",  "doctor",         "hospmain",   "hospsub",
    "oqueue",     "ovstist",  "ovstost",      "pttype",   "pttypeno",       "spclty",     "hcode",
    "cur_dep",    "last_dep", "cur_dep_time", "main_dep", "main_dep_queue", "visit_type", "staff",
    "pt_priority"};
const std::vector<std::string> kVnStatColumns{
    "vn",           "hn",         "vstdate",      "pttype",     "pttypeno", "spclty",
    "sex",          "age_y",      "age_m",        "age_d",      "pdx",      "dx_doctor",
    "hospmain",     "hospsub",    "income",       "paid_money", "uc_money", "rcpt_money",
    "remain_money", "item_money", "count_in_day", "aid",        "moopart"};
const std::vector<std::string> kPtcardnoColumns{"hn", "cardtype", "cardno", "issue_date",
                                                "expire_date"};
const std::vector<std::string> kPttypeColumns{"pttype", "name",   "isuse",
                                              "pcode",  "paidst", "hipdata_code"};
const std::vector<std::string> kSpcltyColumns{"spclty", "name", "depcode", "shortname",
                                              "active_status"};
const std::vector<std::string> kOpdconfigColumns{
    "hospitalcode",   "hospitalname", "hospitalname_eng", "address", "tmbpart",
    "amppart",        "chwpart",      "po_code",          "tel",     "fax",
    "hospital_level", "bed_count",    "director_name"};
const std::vector<std::string> kSysVarColumns{"sys_name", "sys_value", "sys_var_type", "sys_desc"};

// opt is held by reference and must outlive the Generator. Every draw outside writeCalls comes
// from rng, so the calling order fixes the output for a given seed.
struct Generator {
    const SeedOptions& opt;
    Rng rng;
    int today = 0;
    Date todayDate;
    std::vector<std::string> surnames;
    std::vector<Patient> patients;
    std::vector<Visit> visits;
    std::int64_t visitsToday = 0;

    explicit Generator(const SeedOptions& o)
        : opt(o), rng(o.seed), today(daysFromCivil(o.today)), todayDate(o.today) {}

    // -1 for a patient with no birthday, which the callers treat as an adult or as unknown.
    int ageOn(const Patient& p, int day) const {
        return p.birth == kNoDate ? -1 : ageInYears(civilFromDays(p.birth), civilFromDays(day));
    }

    // The listed surnames go in first and in order, so an index below kLastNames.size() picks from
    // them; compounds follow, and any name already present is skipped.
    void buildSurnames() {
        std::unordered_set<std::string> seen;
        for (const char* s : kLastNames)
            if (seen.insert(s).second)
                surnames.emplace_back(s);
        for (const char* h : kSurnameHeads)
            for (const char* t : kSurnameTails) {
                std::string s = std::string(h) + t;
                if (std::string_view(h) != t && seen.insert(s).second)
                    surnames.push_back(std::move(s));
            }
    }

    // Draws until the number is unused. Digits 2 and 3 come from kProvinces, 4 and 5 are a
    // district from 01 to 20, then seven random digits and the check digit.
    std::uint64_t newCid(std::unordered_set<std::uint64_t>& used, int birthYear) {
        for (;;) {
            // First digit: 1 for births registered on time since 1984, 3 for
            // people already on the house register then, a few of the others.
            int first;
            const double u = rng.unit();
            if (birthYear >= 1984)
                first = u < 0.92 ? 1 : (u < 0.95 ? 2 : (u < 0.98 ? 5 : 8));
            else
                first = u < 0.88 ? 3 : (u < 0.93 ? 5 : (u < 0.97 ? 4 : (u < 0.99 ? 6 : 7)));
            std::string d(12, '0');
            d[0] = static_cast<char>('0' + first);
            const char* chw = rng.pick(kProvinces);
            d[1] = chw[0];
            d[2] = chw[1];
            const int amp = static_cast<int>(rng.between(1, 20));
            d[3] = static_cast<char>('0' + amp / 10);
            d[4] = static_cast<char>('0' + amp % 10);
            for (int i = 5; i < 12; ++i)
                d[static_cast<std::size_t>(i)] = static_cast<char>('0' + rng.below(10));
            // The first digit is never 0, so every value has exactly 13 digits.
            const std::uint64_t cid =
                std::stoull(d) * 10 + static_cast<std::uint64_t>(cidCheckDigit(d));
            if (used.insert(cid).second)
                return cid;
        }
    }

    // p.birth and p.sex must be set first: the age, the married chance and the CID's first digit
    // depend on them. With sex 0 the caller's nameSex is kept.
    void fillPatient(Patient& p, std::unordered_set<std::uint64_t>& cids) {
        if (p.sex)
            p.nameSex = p.sex;
        p.fname = static_cast<std::uint16_t>(rng.below(60));
        p.lname = static_cast<std::uint16_t>(
            rng.chance(0.35) ? rng.below(kLastNames.size())
                             : rng.below(static_cast<std::int64_t>(surnames.size())));
        const int age = ageOn(p, today);
        // Married chance by age today: none under 20, 10% to 24, 40% to 30, 75% from 31; 50% when
        // the birthday is unknown.
        const double pm = age < 0 ? 0.5 : age < 20 ? 0.0 : age < 25 ? 0.1 : age < 31 ? 0.4 : 0.75;
        p.married = p.nameSex == '2' && rng.chance(pm);
        // A patient with no birthday draws the CID's first digit as for a birth year of 1975,
        // before 1984.
        const int birthYear = p.birth == kNoDate ? 1975 : civilFromDays(p.birth).year;
        p.cid = newCid(cids, birthYear);
        p.chw = static_cast<std::uint8_t>(rng.below(kProvinces.size()));
        // Main payment right.
        if (age >= 0 && age <= 12 && rng.chance(0.5))
            p.pttype = kPttypeUcChild;
        else {
            std::array<double, kPttypes.size()> w{};
            for (std::size_t i = 0; i < kPttypes.size(); ++i)
                w[i] = kPttypes[i].weight;
            p.pttype = static_cast<std::uint8_t>(rng.weighted(w));
        }
        // Registered some day between birth (or the start of the register) and today.
        const int start = daysFromCivil(Date{2002, 1, 1});
        const int from = p.birth == kNoDate ? start : std::max(start, p.birth);
        // Registration falls between 2002-01-01 (or the birthday, if later) and today.
        p.reg = static_cast<int>(rng.between(from, std::max(from, today)));
    }

    // A birthday making the age today between minAge and maxAge. Today 2025-05-10 and (10, 10)
    // give 2014-05-11 to 2015-05-10: both ends are 10 today.
    int randomBirth(int minAge, int maxAge) {
        const int lo = daysFromCivil(addYears(todayDate, -(maxAge + 1))) + 1;
        const int hi = daysFromCivil(addYears(todayDate, -minAge));
        return static_cast<int>(rng.between(lo, hi));
    }

    void makePatients() {
        std::unordered_set<std::uint64_t> cids;
        cids.reserve(static_cast<std::size_t>(opt.patients) * 2);
        patients.reserve(static_cast<std::size_t>(opt.patients));

        // Birthdays around the child/adult boundaries, relative to today.
        const Date yesterday = addDays(todayDate, -1);
        const Date tomorrow = addDays(todayDate, 1);
        // A patient with no sex takes a female first name unless nameSex is changed afterwards.
        auto boundary = [&](Boundary b, char sex, int birth) {
            Patient p;
            p.boundary = b;
            p.sex = sex;
            p.nameSex = sex ? sex : '2';
            p.birth = birth;
            fillPatient(p, cids);
            patients.push_back(p);
        };
        // Eight boundary patients per pass, sixteen in all; GirlOf10 and NullSex ignore the pass's
        // sex. Turns15Tomorrow is 14 today, Turns16Today is 16 today, and Past16ByOneDay turned 16
        // yesterday.
        for (char sex : {'1', '2'}) {
            boundary(Turns15Today, sex, daysFromCivil(addYears(todayDate, -15)));
            boundary(Turns15Tomorrow, sex, daysFromCivil(addYears(tomorrow, -15)));
            boundary(Turns16Today, sex, daysFromCivil(addYears(todayDate, -16)));
            boundary(Turns16Tomorrow, sex, daysFromCivil(addYears(tomorrow, -16)));
            boundary(Past16ByOneDay, sex, daysFromCivil(addYears(yesterday, -16)));
            boundary(GirlOf10, '2', randomBirth(10, 10));
            boundary(NullBirthday, sex, kNoDate);
            boundary(NullSex, 0, randomBirth(20, 70));
        }
        // The second NullSex patient carries a male first name.
        patients.back().nameSex = '1';

        // The first ten others are adults registered in the register's first
        // year, so that even the oldest visit days have patients to come.
        const std::size_t earlyEnd = patients.size() + 10;
        const int registerStart = daysFromCivil(Date{2002, 1, 1});
        while (static_cast<std::int64_t>(patients.size()) < opt.patients) {
            Patient p;
            const bool early = patients.size() < earlyEnd;
            const double u = rng.unit();
            // One draw u serves both rare cases: below 0.003 no birthday, above 0.998 no sex, so
            // no patient lacks both.
            if (!early && u < 0.003) {
                p.birth = kNoDate;
            } else {
                // Ages today: 17% 0 to 14, 60% 15 to 59, 23% 60 to 95; a at 0.5 makes the early
                // patients 15 to 59.
                const double a = early ? 0.5 : rng.unit();
                p.birth = a < 0.17   ? randomBirth(0, 14)
                          : a < 0.77 ? randomBirth(15, 59)
                                     : randomBirth(60, 95);
            }
            p.sex = rng.chance(0.48) ? '1' : '2';
            p.nameSex = p.sex;
            if (!early && u > 0.998)
                p.sex = 0;
            fillPatient(p, cids);
            // Replaces the registration day drawn by fillPatient with one in the first 365 days
            // after 2002-01-01 or the birthday.
            if (early)
                p.reg = std::max(registerStart, p.birth) + static_cast<int>(rng.below(365));
            patients.push_back(p);
        }

        // HNs run in order of registration, numbered anew each Buddhist-era year.
        std::stable_sort(patients.begin(), patients.end(),
                         [](const Patient& a, const Patient& b) { return a.reg < b.reg; });
        // The counter restarts with each Buddhist year of registration: the first patient
        // registered in 2003 (2546) gets HN 460000001.
        int year = -1, running = 0;
        for (auto& p : patients) {
            const int y = civilFromDays(p.reg).year + 543;
            if (y != year) {
                year = y;
                running = 0;
            }
            p.running = ++running;
            if (running > 9'999'999)
                throw std::invalid_argument("too many patients for a 7-digit running HN");
        }
    }

    // Derived each time from the registration year and running number, never stored.
    std::string hnOf(const Patient& p) const {
        return makeHn(civilFromDays(p.reg).year + 543, p.running);
    }

    // Hour by kHourWeights, then a uniform second within it: hour 8 gives 28800 to 32399.
    int randomTime() {
        const std::size_t h = rng.weighted(kHourWeights);
        return static_cast<int>(h) * 3600 + static_cast<int>(rng.below(3600));
    }

    // Child weights under 15, adult weights otherwise, including a patient with no birthday.
    std::uint8_t visitSpclty(const Patient& p, int day) {
        const int age = ageOn(p, day);
        std::array<double, kSpclties.size()> w{};
        for (std::size_t i = 0; i < kSpclties.size(); ++i)
            w[i] = (age >= 0 && age < 15) ? kSpclties[i].childWeight : kSpclties[i].weight;
        return static_cast<std::uint8_t>(rng.weighted(w));
    }

    // Adds the visits of one day, numbered by arrival time.
    void addDay(int day, std::vector<int> patientsOfDay, int sharedQueues) {
        std::vector<Visit> v(patientsOfDay.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            v[i].day = day;
            v[i].patient = patientsOfDay[i];
            v[i].seconds = randomTime();
        }
        // Sorted by arrival, so seq and the queue numbers follow arrival order.
        std::stable_sort(v.begin(), v.end(),
                         [](const Visit& a, const Visit& b) { return a.seconds < b.seconds; });
        // A few queue numbers are handed out twice, as happens at a busy desk.
        std::vector<bool> repeat(v.size(), false);
        // Chooses positions from 1 up, none next to another chosen one; a chosen visit repeats the
        // previous queue number. At most 20 tries per shared queue, and none below four visits.
        if (v.size() >= 4) {
            for (int k = 0, tries = 0; k < sharedQueues && tries < 20 * sharedQueues; ++tries) {
                const auto i = static_cast<std::size_t>(
                    rng.between(1, static_cast<std::int64_t>(v.size()) - 1));
                if (repeat[i] || repeat[i - 1] || (i + 1 < v.size() && repeat[i + 1]))
                    continue;
                repeat[i] = true;
                ++k;
            }
        }
        // One counter per specialty; the 8% of visits with no department queue get NULL and use no
        // number.
        std::array<int, kSpclties.size()> depQueue{};
        int queue = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            Visit& x = v[i];
            const Patient& p = patients[static_cast<std::size_t>(x.patient)];
            x.seq = static_cast<int>(i) + 1;
            if (x.seq > 999'999)
                throw std::invalid_argument("more than 999999 visits on one day");
            // With a repeat at position 2, four visits get queues 1, 2, 2, 3.
            if (!repeat[i])
                ++queue;
            x.oqueue = queue;
            x.spclty = visitSpclty(p, day);
            x.depQueue = rng.chance(0.08) ? -1 : ++depQueue[x.spclty];
            // 8% of visits are paid in cash whatever the patient's main right.
            x.pttype = rng.chance(0.92) ? p.pttype : static_cast<std::uint8_t>(kPttypeCash);
            Patient& mp = patients[static_cast<std::size_t>(x.patient)];
            mp.lastVisit = std::max(mp.lastVisit, day);
            visits.push_back(x);
        }
    }

    // Today gets 3% of the visits, at least 150, never more than all: 10000 gives 300, 1000 gives
    // 150, 100 gives all 100 and none in the past.
    void makeVisits() {
        const std::int64_t total = opt.visits;
        const std::int64_t todayCount =
            std::min<std::int64_t>(total, std::max<std::int64_t>(std::llround(total * 0.03), 150));
        const std::int64_t past = total - todayCount;
        visits.reserve(static_cast<std::size_t>(total));

        // The past three years, quieter at weekends, shared out exactly.
        const int first = daysFromCivil(addYears(todayDate, -3));
        std::vector<double> weight;
        for (int d = first; d < today; ++d) {
            const int wd = ((d % 7) + 11) % 7; // 0 = Sunday; 1970-01-01 was a Thursday
            // In a small database the days of a call history have many more visits, for its
            // charts; a hospital's size has enough.
            const double recent =
                d >= today - opt.callDays && past < kBusyDayVisits * (today - first)
                    ? kCallHistoryBoost
                    : 1.0;
            // Sundays carry 0.3 of a weekday's share, Saturdays 0.4.
            weight.push_back((wd == 0 ? 0.3 : wd == 6 ? 0.4 : 1.0) * recent);
        }
        double totalWeight = 0;
        for (double w : weight)
            totalWeight += w;
        double cum = 0;
        std::int64_t given = 0;
        std::vector<int> ids;
        for (std::size_t i = 0; i < weight.size(); ++i) {
            cum += weight[i];
            // Each day gets the rounded running share minus what earlier days got, and the last
            // day takes the rest, so the days add up to past exactly: 10 visits over three equal
            // days give 3, 4, 3.
            const std::int64_t upto =
                i + 1 == weight.size() ? past : std::llround(cum / totalWeight * past);
            const std::int64_t n = upto - given;
            given = upto;
            if (n <= 0)
                continue;
            const int day = first + static_cast<int>(i);
            // Only patients registered by then can come.
            const auto registered =
                std::upper_bound(patients.begin(), patients.end(), day,
                                 [](int d, const Patient& p) { return d < p.reg; }) -
                patients.begin();
            ids.clear();
            for (std::int64_t k = 0; k < n; ++k)
                ids.push_back(static_cast<int>(rng.below(std::max<std::int64_t>(registered, 1))));
            addDay(day, ids, static_cast<int>(rng.below(3)));
        }

        // Today: every boundary patient comes, the rest at random.
        ids.clear();
        // The boundary patients come first, as many as todayCount allows; the remaining places are
        // drawn at random and may repeat a patient.
        for (std::size_t i = 0; i < patients.size(); ++i)
            if (patients[i].boundary != None && static_cast<std::int64_t>(ids.size()) < todayCount)
                ids.push_back(static_cast<int>(i));
        while (static_cast<std::int64_t>(ids.size()) < todayCount)
            ids.push_back(static_cast<int>(rng.below(static_cast<std::int64_t>(patients.size()))));
        addDay(today, ids, std::max(3, static_cast<int>(todayCount / 60)));
        visitsToday = todayCount;
    }

    // The call history: each visit of those days goes through screening, its examination room,
    // mostly the cashier and the pharmacy. Waits grow with the morning's arrivals; some calls
    // are repeated (the patient did not come), a few rows are unreliable (a call before its
    // registration, a visit with no ovst row) and a few are written late. A random stream of
    // its own.
    std::int64_t writeCalls(const fs::path& dir) {
        // ms counts from the start of `day` and may be negative for a call before the start of the
        // day; visit indexes visits.
        struct Call {
            std::int64_t ms; // since the day's start, on `day`
            int day;
            const char* desk;
            const char* point;
            bool byName;
            bool noVisit;      // its VN has no ovst row
            std::size_t visit; // in visits
        };
        static constexpr std::array<const char*, 4> kRooms{"ห้องตรวจ 1", "ห้องตรวจ 2", "ห้องตรวจ 3",
                                                           "ห้องตรวจ 4"};
        static constexpr std::array<const char*, 4> kRoomDesks{"ตรวจ-1", "ตรวจ-2", "ตรวจ-3",
                                                               "ตรวจ-4"};
        // A stream of its own derived from the seed, so the call history neither takes nor shifts
        // draws of rng.
        Rng r(opt.seed * 0x9E3779B97F4A7C15ull + 21);
        // Exponential minutes with the given mean; scaling by 0.999 keeps the log argument above
        // zero, capping a wait at about 6.9 times the mean.
        auto minutes = [&r](double mean) { return -mean * std::log(1.0 - r.unit() * 0.999); };
        std::vector<Call> calls;
        for (std::size_t index = 0; index < visits.size(); ++index) {
            const Visit& v = visits[index];
            // Only visits of the callDays days before today; today's visits have no calls.
            if (v.day >= today || v.day < today - opt.callDays)
                continue;
            // u below 0.004 marks a visit with no ovst row; 0.004 to 0.01 puts the first call 3
            // minutes before registration; otherwise it comes 2 minutes plus a wait with mean 6
            // after.
            const double u = r.unit();
            // The arrival hour's weight lengthens later waits: arriving at 08:xx gives rush 18, so
            // the room wait has mean 12 + 72 = 84 minutes.
            const double rush = kHourWeights[static_cast<std::size_t>(v.seconds / 3600)];
            double at = v.seconds / 60.0 + (u > 0.004 && u < 0.01 ? -3.0 : 2 + minutes(6));
            struct Stop {
                const char* point;
                const char* desk;
                double mean; // minutes of wait
            };
            std::vector<Stop> stops{
                {"คัดกรอง", r.chance(0.5) ? "คัดกรอง-1" : "คัดกรอง-2", 0},
                {kRooms[v.spclty % 4], kRoomDesks[v.spclty % 4], 12 + 4 * rush}};
            if (r.chance(0.75))
                stops.push_back({"การเงิน, ชำระเงิน", "การเงิน-1", 6 + rush});
            if (r.chance(0.85))
                stops.push_back({"ห้องยา", r.chance(0.5) ? "ยา-1" : "ยา-2", 10 + 2 * rush});
            for (std::size_t i = 0; i < stops.size(); ++i) {
                if (i > 0)
                    at += minutes(stops[i].mean);
                // 6% of stops call more than once, 30% of those three times, each repeat 2 to 6
                // minutes later.
                const int times = r.chance(0.06) ? (r.chance(0.3) ? 3 : 2) : 1;
                double t = at;
                for (int k = 0; k < times; ++k, t += 2 + r.below(5)) {
                    // Calls from 23:59 on are dropped, so each call stays on its visit's day.
                    if (t >= 24 * 60 - 1)
                        break;
                    const bool byName = r.chance(0.1);
                    calls.push_back({static_cast<std::int64_t>(t * 60000), v.day, stops[i].desk,
                                     stops[i].point, byName, u < 0.004, index});
                }
                // The next stop's wait starts 3 minutes plus a wait with mean 4 after t, which by
                // now is past the stop's last call.
                at = t + 3 + minutes(4);
            }
        }
        // Day first, then time of day, keeping generation order for equal times.
        std::stable_sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) {
            return a.day != b.day ? a.day < b.day : a.ms < b.ms;
        });
        // A few rows written late: after the calls made since.
        std::vector<Call> late;
        std::vector<Call> inOrder;
        // 0.3% of rows are moved to the end of the file, out of time order.
        for (Call& c : calls)
            (r.chance(0.003) ? late : inOrder).push_back(std::move(c));
        inOrder.insert(inOrder.end(), late.begin(), late.end());

        TsvWriter w(dir / "varnel_call.tsv", kCallColumns.size());
        for (const Call& c : inOrder) {
            // A call before midnight's start is written as 00:00:00.000 of its day.
            const std::int64_t ms = std::max<std::int64_t>(c.ms, 0);
            w.date(c.day);
            // Builds " HH:MM:SS.mmm", glued to the date so the field reads like "2025-03-07
            // 08:15:30.042".
            std::string at = " ";
            const auto two = [&at](std::int64_t n) {
                at += static_cast<char>('0' + n / 10);
                at += static_cast<char>('0' + n % 10);
            };
            two(ms / 3'600'000);
            at += ':';
            two(ms / 60'000 % 60);
            at += ':';
            two(ms / 1000 % 60);
            at += '.';
            // 1000 plus the milliseconds gives four digits and dropping the first keeps three: 42
            // becomes "042".
            at += std::to_string(1000 + ms % 1000).substr(1);
            appendToLast(w, at);
            w.text(c.desk).text(c.point).text(c.byName ? "name" : "number");
            const Visit& v = visits[c.visit];
            if (c.byName)
                w.null();
            else
                w.integer(v.oqueue);
            const Date date = civilFromDays(v.day);
            // A visit without an ovst row gets a VN sequence of 990000 or more, which a real visit
            // of that day reaches only past 990000 visits.
            w.text(c.noVisit ? makeVn(date, 990000 + v.seq % 9999) : makeVn(date, v.seq));
            w.text(hnOf(patients[static_cast<std::size_t>(v.patient)]));
            w.endRow();
        }
        return w.close();
    }

    // Glues text onto the field just written (the date of a date and time).
    static void appendToLast(TsvWriter& w, std::string_view text) { w.raw(text); }

    std::string firstName(std::uint16_t fname, char nameSex) const {
        return nameSex == '1' ? kMaleNames[fname] : kFemaleNames[fname];
    }

    // Ten digits: 0, then 8 (half the time), 9 or 6 (a quarter each), then eight random digits.
    void phone(TsvWriter& w) {
        char tmp[16];
        std::snprintf(tmp, sizeof tmp, "0%d%08lld", rng.chance(0.5) ? 8 : (rng.chance(0.5) ? 9 : 6),
                      static_cast<long long>(rng.below(100'000'000)));
        w.text(tmp);
    }

    std::int64_t writePatients(const fs::path& dir) {
        TsvWriter w(dir / "patient.tsv", kPatientColumns.size());
        static constexpr std::array<const char*, 8> kOccupations{"000", "001", "002", "003",
                                                                 "005", "007", "010", "014"};
        static constexpr std::array<const char*, 4> kBlood{"A", "B", "O", "AB"};
        for (const auto& p : patients) {
            const int age = ageOn(p, today);
            // With no sex recorded the title follows the first name's sex, so title and name
            // agree.
            const char titleSex = p.sex ? p.sex : p.nameSex;
            const std::string lname = surnames[p.lname];
            // An unknown age takes the title of a 40-year-old.
            w.text(hnOf(p)).text(titleFor(titleSex, age < 0 ? 40 : age, p.married));
            w.text(firstName(p.fname, p.nameSex)).text(lname);
            w.text(age >= 0 && age < 15 ? "000" : rng.pick(kOccupations));
            w.text("99").text("99").text(rng.chance(0.95) ? "1" : "2");
            w.date(p.birth);
            if (p.sex)
                w.text(std::string_view(&p.sex, 1));
            else
                w.null();
            // Marital status: "1" under 18, "2" for married women, otherwise "2" 60% of the time.
            w.text(age >= 0 && age < 18 ? "1" : p.married ? "2" : rng.chance(0.6) ? "2" : "1");
            if (rng.chance(0.6))
                w.text(rng.pick(kBlood));
            else
                w.null();
            w.digits(p.cid, 13);
            char addr[16];
            if (rng.chance(0.3))
                std::snprintf(addr, sizeof addr, "%d/%d", static_cast<int>(rng.between(1, 300)),
                              static_cast<int>(rng.between(1, 9)));
            else
                std::snprintf(addr, sizeof addr, "%d", static_cast<int>(rng.between(1, 400)));
            w.text(addr).integer(rng.between(1, 15));
            if (rng.chance(0.15))
                w.text(rng.pick(kRoads));
            else
                w.null();
            const char* chw = kProvinces[p.chw];
            // Subdistrict and district as two digits each; the postcode is the province code
            // followed by "000".
            w.digits(static_cast<std::uint64_t>(rng.between(1, 12)), 2)
                .digits(static_cast<std::uint64_t>(rng.between(1, 10)), 2);
            w.text(chw).text(std::string(chw) + "000");
            if (rng.chance(0.8))
                phone(w);
            else
                w.null();
            // Who to tell: a parent for children, often nobody for adults.
            if (age >= 0 && age < 18) {
                const bool mother = rng.chance(0.7);
                const auto parent = static_cast<std::uint16_t>(rng.below(60));
                w.text(std::string(mother ? "นาง" : "นาย") + firstName(parent, mother ? '2' : '1') +
                       " " + lname);
                w.text(mother ? "มารดา" : "บิดา");
                phone(w);
                w.text(firstName(static_cast<std::uint16_t>(rng.below(60)), '1') + " " + lname);
                w.text(firstName(static_cast<std::uint16_t>(rng.below(60)), '2') + " " + lname);
            } else {
                if (rng.chance(0.4)) {
                    w.text(firstName(static_cast<std::uint16_t>(rng.below(60)),
                                     rng.chance(0.5) ? '1' : '2') +
                           " " + lname);
                    w.text(p.married ? "สามี" : rng.chance(0.5) ? "บุตร" : "ญาติ");
                    phone(w);
                } else {
                    w.null().null().null();
                }
                w.null().null();
            }
            if (rng.chance(0.03))
                w.text(rng.pick(kAllergies));
            else
                w.null();
            // firstday is the registration day and last_visit is NULL for a patient who never
            // visited.
            w.text("N")
                .date(p.reg)
                .date(p.lastVisit)
                .text("99999")
                .text(rng.chance(0.8) ? "1" : "3");
            char stamp[32];
            const Date r = civilFromDays(p.reg);
            // last_update is a time from 07:00:00 to 15:59:59 on the registration day.
            const int t = 7 * 3600 + static_cast<int>(rng.below(9 * 3600));
            std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", r.year, r.month,
                          r.day, t / 3600, t / 60 % 60, t % 60);
            w.text(stamp);
            w.endRow();
        }
        return w.close();
    }

    // A patient has no, one or several card rows: 96% an ID card with an eight-year term, right
    // "30" and 3% of others a ten-digit card, Foreign rights a two-letter, seven-digit number.
    std::int64_t writeCards(const fs::path& dir) {
        TsvWriter w(dir / "ptcardno.tsv", kPtcardnoColumns.size());
        for (const auto& p : patients) {
            const std::string hn = hnOf(p);
            if (rng.chance(0.96)) {
                const int issue = today - static_cast<int>(rng.below(8 * 365));
                w.text(hn).text("01").digits(p.cid, 13).date(issue).date(
                    daysFromCivil(addYears(civilFromDays(issue), 8)));
                w.endRow();
            }
            if (kPttypes[p.pttype].code == std::string_view("30") || rng.chance(0.03)) {
                w.text(hn)
                    .text("02")
                    .digits(static_cast<std::uint64_t>(rng.below(10'000'000'000LL)), 10)
                    .null()
                    .null();
                w.endRow();
            }
            if (kPttypes[p.pttype].kind == PttypeInfo::Foreign) {
                char pass[16];
                std::snprintf(pass, sizeof pass, "%c%c%07lld",
                              static_cast<char>('A' + rng.below(26)),
                              static_cast<char>('A' + rng.below(26)),
                              static_cast<long long>(rng.below(10'000'000)));
                w.text(hn).text("04").text(pass).null().null();
                w.endRow();
            }
        }
        return w.close();
    }

    // Cid rights use the 13-digit CID, Foreign and Policy the CID's low digits behind a prefix;
    // Cash gives an empty string, which the writers turn into NULL.
    std::string pttypeNo(const Patient& p, std::uint8_t pttype) const {
        switch (kPttypes[pttype].kind) {
        case PttypeInfo::Cid:
            return padded(p.cid, 13);
        case PttypeInfo::Foreign:
            return "WP" + padded(p.cid % 10'000'000'000ULL, 10);
        case PttypeInfo::Policy:
            return "POL-" + padded(p.cid % 100'000'000ULL, 8);
        case PttypeInfo::Cash:
            break;
        }
        return {};
    }

    // ovst and vn_stat are written in one pass so each visit's VN, doctor, hospmain and right
    // match in both files.
    std::pair<std::int64_t, std::int64_t> writeVisits(const fs::path& dir) {
        TsvWriter o(dir / "ovst.tsv", kOvstColumns.size());
        TsvWriter s(dir / "vn_stat.tsv", kVnStatColumns.size());
        // addDay appends a whole day at a time, so consecutive visits share a day and the
        // conversion is redone only when it changes.
        int cachedDay = kNoDate;
        Date date;
        for (const auto& v : visits) {
            if (v.day != cachedDay) {
                cachedDay = v.day;
                date = civilFromDays(v.day);
            }
            const Patient& p = patients[static_cast<std::size_t>(v.patient)];
            const PttypeInfo& pt = kPttypes[v.pttype];
            const SpcltyInfo& sp = kSpclties[v.spclty];
            const bool isToday = v.day == today;
            const std::string vn = makeVn(date, v.seq);
            const std::string hn = hnOf(p);
            const std::string ptno = pttypeNo(p, v.pttype);
            const std::string doctor = padded(static_cast<std::uint64_t>(rng.between(1, 40)), 4);
            // The out-of-area right "41" names another hospital as the main one; all other rights
            // name this one.
            const std::string_view hospmain = pt.code == std::string_view("41")
                                                  ? std::string_view(rng.pick(kOtherHospitals))
                                                  : "99999";

            o.text(vn).text(hn).date(v.day).time(v.seconds).text(doctor).text(hospmain).text(
                "99999");
            o.integer(v.oqueue);
            const double u = rng.unit();
            o.text(u < 0.7 ? "01" : u < 0.95 ? "02" : "03");
            // Today's visits leave ovstost NULL; past visits have "01".
            if (isToday)
                o.null();
            else
                o.text("01");
            o.text(pt.code);
            if (ptno.empty())
                o.null();
            else
                o.text(ptno);
            o.text(sp.code).text("99999");
            // Today's visits sit at "002" 40%, the specialty's department 30% or "003" 30%; past
            // visits are at their specialty's department.
            const char* cur = isToday ? (rng.chance(0.4)   ? "002"
                                         : rng.chance(0.5) ? sp.depcode
                                                           : "003")
                                      : sp.depcode;
            o.text(cur).text(isToday ? "001" : sp.depcode);
            // One minute to three hours after arrival, capped at 23:59:59.
            o.time(std::min(v.seconds + static_cast<int>(rng.between(60, 3 * 3600)), 86399));
            o.text(sp.depcode);
            if (v.depQueue < 0)
                o.null();
            else
                o.integer(v.depQueue);
            // "I" for arrivals from 08:00 to 15:59, "O" otherwise.
            o.text(v.seconds >= 8 * 3600 && v.seconds < 16 * 3600 ? "I" : "O");
            o.text("reg" + padded(static_cast<std::uint64_t>(rng.between(1, 12)), 2));
            const int age = ageOn(p, v.day);
            // 30% of patients aged 70 or more get priority 1; of the rest, 1% get 2 and the others
            // 0.
            o.integer(age >= 70 && rng.chance(0.3) ? 1 : rng.chance(0.01) ? 2 : 0);
            o.endRow();

            s.text(vn).text(hn).date(v.day).text(pt.code);
            if (ptno.empty())
                s.null();
            else
                s.text(ptno);
            s.text(sp.code);
            if (p.sex)
                s.text(std::string_view(&p.sex, 1));
            else
                s.null();
            // No birthday, or a birthday after the visit, leaves the three age fields NULL.
            if (p.birth == kNoDate || p.birth > v.day) {
                s.null().null().null();
            } else {
                const Date b = civilFromDays(p.birth);
                // Age in years, months and days, borrowing from the previous month's length: born
                // 2020-01-31, visiting 2025-03-15 gives 5, 2, -16, then February's 28 days give 5
                // years, 1 month, 12 days.
                int y = date.year - b.year, m = date.month - b.month, d = date.day - b.day;
                if (d < 0) {
                    --m;
                    const int pm = date.month == 1 ? 12 : date.month - 1;
                    d += daysInMonth(date.month == 1 ? date.year - 1 : date.year, pm);
                }
                if (m < 0) {
                    --y;
                    m += 12;
                }
                s.integer(y).integer(m).integer(d);
            }
            // Past visits always have a main diagnosis; 30% of today's do.
            if (!isToday || rng.chance(0.3))
                s.text(rng.pick(kIcd10));
            else
                s.null();
            s.text(doctor).text(hospmain).text("99999");
            // Charges of 50 to 5,000 baht, most of them small.
            const std::int64_t income =
                static_cast<std::int64_t>(std::exp(std::log(50.0) + rng.unit() * std::log(100.0))) *
                    100 +
                (rng.chance(0.2) ? 50 : 0);
            std::int64_t paid = 0, uc = 0;
            if (pt.kind == PttypeInfo::Cash || pt.kind == PttypeInfo::Policy) {
                paid = income;
            } else {
                // 10% of visits under a covered right pay part: the smaller of the income and 30
                // to 220 baht; the rest goes to uc_money.
                paid = rng.chance(0.1) ? std::min<std::int64_t>(income, 3000 + rng.below(20) * 1000)
                                       : 0;
                uc = income - paid;
            }
            std::int64_t rcpt = paid;
            // A payment left unreceipted: 35% of today's paid visits, 2% of past ones. The
            // remainder column gets paid minus receipted.
            if (paid > 0 && rng.chance(isToday ? 0.35 : 0.02))
                rcpt = 0;
            // income, paid, uc, receipted, remaining, then income again as item_money, in
            // kVnStatColumns order.
            s.money(income).money(paid).money(uc).money(rcpt).money(paid - rcpt).money(income);
            s.integer(0);
            const char* chw = kProvinces[p.chw];
            // Province code, a two-digit district and a two-digit subdistrict: six characters.
            std::string aid = chw;
            appendDigits(aid, static_cast<std::uint64_t>(rng.between(1, 10)), 2);
            appendDigits(aid, static_cast<std::uint64_t>(rng.between(1, 12)), 2);
            s.text(aid);
            s.digits(static_cast<std::uint64_t>(rng.between(1, 15)), 2);
            s.endRow();
        }
        return {o.close(), s.close()};
    }

    // Picks the table by file name; any other name writes sys_var.
    std::int64_t writeCodes(const fs::path& dir, const char* file) {
        const std::string_view f(file);
        if (f == "pttype.tsv") {
            TsvWriter w(dir / file, kPttypeColumns.size());
            for (const auto& p : kPttypes) {
                // Only a right with weight 0, "99", is marked not in use.
                w.text(p.code)
                    .text(p.name)
                    .text(p.weight > 0 ? "Y" : "N")
                    .text(p.pcode)
                    .text(p.paidst)
                    .text(p.hipdata);
                w.endRow();
            }
            return w.close();
        }
        if (f == "spclty.tsv") {
            TsvWriter w(dir / file, kSpcltyColumns.size());
            for (const auto& s : kSpclties) {
                w.text(s.code).text(s.name).text(s.depcode).text(s.shortname).text("Y");
                w.endRow();
            }
            return w.close();
        }
        if (f == "opdconfig.tsv") {
            TsvWriter w(dir / file, kOpdconfigColumns.size());
            w.text("99999").text("โรงพยาบาลวาร์เนลสาธิต").text("Varnel Demonstration Hospital");
            w.text("123 หมู่ 4 ถนนมิตรภาพ ตำบลในเมือง อำเภอเมือง จังหวัดขอนแก่น")
                .text("01")
                .text("01")
                .text("40");
            w.text("40000").text("043000000").text("043000001").text("M2").integer(250);
            w.text("นายแพทย์สมชาย ใจดี");
            w.endRow();
            return w.close();
        }
        // sys_var: the settings the program reads plus unrelated ones. The
        // visit defaults staff_visit_new and depcode_visit_new are left out on
        // purpose: the program has to cope with a site that never set them.
        TsvWriter w(dir / file, kSysVarColumns.size());
        struct Row {
            const char* name;
            const char* value;
            const char* type;
            const char* desc;
        };
        static constexpr std::array<Row, 16> kRows{{
            {"auto_service_time_cut1", "12:00", "S", "เวลาตัดรอบบริการช่วงเช้า"},
            {"auto_service_time_cut2", "16:00", "S", "เวลาตัดรอบบริการช่วงบ่าย"},
            {"default_pttype", "10", "S", "สิทธิการรักษาเริ่มต้น"},
            {"doctor_fee_icode1", "3001001", "S", "ค่าบริการทางการแพทย์ ในเวลา"},
            {"doctor_fee_icode2", "3001002", "S", "ค่าบริการทางการแพทย์ นอกเวลา"},
            {"hn_digit", "9", "I", "จำนวนหลักของ HN"},
            {"hospital_province", "40", "S", nullptr},
            {"lab_auto_receive", "N", "B", nullptr},
            {"new_patient_fee_icode", "3001010", "S", "ค่าทำบัตรผู้ป่วยใหม่"},
            {"opd_queue_reset_daily", "Y", "B", "เริ่มเลขคิวใหม่ทุกวัน"},
            {"print_opd_card_on_register", "Y", "B", nullptr},
            {"rx_queue_prefix", "R", "S", nullptr},
            {"SEPARATE_IMAGE_DATABASE", "", "S", nullptr},
            {"SEPARATE_IMAGE_SERVER", "N", "B", nullptr},
            {"vn_digit", "12", "I", nullptr},
            {"xray_film_size_default", "14x17", "S", nullptr},
        }};
        for (const auto& r : kRows) {
            w.text(r.name).text(r.value).text(r.type);
            if (r.desc)
                w.text(r.desc);
            else
                w.null();
            w.endRow();
        }
        return w.close();
    }
};

// Quotes a string literal with backslash escapes for backslash and single quote, which MySQL reads
// unless NO_BACKSLASH_ESCAPES is set.
std::string sqlString(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'')
            r += '\\';
        r += c;
    }
    return r + "'";
}

} // namespace

// Limits: patients 50 to 20,000,000, visits 50 to 30,000,000, call days 0 to 400, and a non-empty
// output folder; the folder is created if missing.
SeedResult generate(const SeedOptions& options) {
    if (options.patients < 50)
        throw std::invalid_argument("--patients must be at least 50");
    if (options.visits < 50)
        throw std::invalid_argument("--visits must be at least 50");
    if (options.patients > 20'000'000)
        throw std::invalid_argument("--patients must be at most 20000000");
    if (options.visits > 30'000'000)
        throw std::invalid_argument("--visits must be at most 30000000");
    if (options.outDir.empty())
        throw std::invalid_argument("no output folder");
    if (options.callDays < 0 || options.callDays > 400)
        throw std::invalid_argument("--call-days must be from 0 to 400");
    std::error_code ec;
    fs::create_directories(options.outDir, ec);
    if (ec)
        throw std::runtime_error("cannot create " + options.outDir.string() + ": " + ec.message());

    // This order is required: patients need the surnames, and visits need the patients sorted with
    // their HNs numbered.
    Generator g(options);
    g.buildSurnames();
    g.makePatients();
    g.makeVisits();

    const fs::path& dir = options.outDir;
    SeedResult result;
    result.visitsToday = g.visitsToday;
    auto add = [&](const char* table, const std::vector<std::string>& cols, std::int64_t rows) {
        result.tables.push_back(TableFile{table, std::string(table) + ".tsv", cols, rows});
    };
    // Code tables first, then patients, cards and visits; since the writers share rng, changing
    // this order changes the rows that follow.
    add("pttype", kPttypeColumns, g.writeCodes(dir, "pttype.tsv"));
    add("spclty", kSpcltyColumns, g.writeCodes(dir, "spclty.tsv"));
    add("opdconfig", kOpdconfigColumns, g.writeCodes(dir, "opdconfig.tsv"));
    add("sys_var", kSysVarColumns, g.writeCodes(dir, "sys_var.tsv"));
    add("patient", kPatientColumns, g.writePatients(dir));
    add("ptcardno", kPtcardnoColumns, g.writeCards(dir));
    const auto [ovst, vnStat] = g.writeVisits(dir);
    add("ovst", kOvstColumns, ovst);
    add("vn_stat", kVnStatColumns, vnStat);
    // With zero call days there is no call file and no load statement for it.
    if (options.callDays > 0) {
        result.calls = g.writeCalls(dir);
        add("varnel_call", kCallColumns, result.calls);
    }

    // The statements that load the files, in the same order. With unique and
    // foreign key checks off, InnoDB builds the indexes of an empty table by
    // sorting instead of row by row.
    std::string sql = "SET SESSION unique_checks = 0;\n"
                      "SET SESSION foreign_key_checks = 0;\n";
    for (const auto& t : result.tables) {
        // An absolute path, so the load does not depend on the folder the client is run in.
        const fs::path file = fs::absolute(dir / t.file);
        // The field, escape and line options match TsvWriter's output, and the column list maps
        // each field to its column by name.
        sql += "LOAD DATA LOCAL INFILE " + sqlString(file.string()) + " INTO TABLE `" + t.table +
               "` CHARACTER SET utf8mb4 FIELDS TERMINATED BY '\\t' ESCAPED BY '\\\\' LINES "
               "TERMINATED BY '\\n' (" +
               joinColumns(t.columns) + ");\n";
    }
    // Written last, after every file it names.
    std::FILE* f = std::fopen((dir / "load.sql").c_str(), "wb");
    if (!f || std::fwrite(sql.data(), 1, sql.size(), f) != sql.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + (dir / "load.sql").string());
    return result;
}

} // namespace varnel::seed
