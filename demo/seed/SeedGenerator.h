// Generator of the demo hospital database: realistic patients, visits and
// code tables written as tab-separated files ready for LOAD DATA.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::seed {

// A Gregorian calendar date.
struct Date {
    int year = 1970;
    int month = 1;
    int day = 1;
    friend bool operator==(const Date&, const Date&) = default;
};

// Days since 1970-01-01 and back.
int daysFromCivil(const Date& d);
Date civilFromDays(int days);
Date addDays(const Date& d, int days);
// Same day and month `years` later (earlier when negative); 29 February
// becomes 28 February in a common year.
Date addYears(const Date& d, int years);
// Completed years of a person born on `birthday`, as of `on`.
int ageInYears(const Date& birthday, const Date& on);
std::string formatIso(const Date& d);                // YYYY-MM-DD
std::optional<Date> parseIso(std::string_view text); // nullopt when invalid
Date localToday();

// Thai citizen ID: 13 digits, the last a check digit over the first 12.
// Returns -1 unless `first12` is exactly 12 ASCII digits.
int cidCheckDigit(std::string_view first12);
bool isValidCid(std::string_view cid);

// HN: two-digit Buddhist-era year of registration + 7-digit running number.
std::string makeHn(int buddhistYear, int running);
// VN: yymmdd of the visit date in the Buddhist era + 6-digit sequence of the day.
std::string makeVn(const Date& visitDate, int sequence);

// Name title by sex ('1' male, '2' female) and age; `married` picks นาง over นางสาว.
std::string_view titleFor(char sex, int age, bool married);

// True when every character of the UTF-8 text exists in TIS-620 (ASCII and Thai).
bool isTis620Text(std::string_view utf8);

struct SeedOptions {
    std::int64_t patients = 2000;
    std::int64_t visits = 6000;
    std::filesystem::path outDir;
    Date today = localToday();
    std::uint64_t seed = 1;
    // Days before today with a call history (varnel_call.tsv): calls of those days' visits, a
    // busier morning, recalls and a few unreliable rows. In a small database those days also get
    // more of the visits.
    int callDays = 0;
};

// One written file and how to load it.
struct TableFile {
    std::string table;
    std::string file; // name inside outDir
    std::vector<std::string> columns;
    std::int64_t rows = 0;
};

struct SeedResult {
    std::vector<TableFile> tables; // in load order
    std::int64_t visitsToday = 0;
    std::int64_t calls = 0; // in the call history
};

// Writes one <table>.tsv per table (UTF-8, tab-separated, \N for NULL, rows
// in primary key order) and load.sql with the matching LOAD DATA LOCAL
// statements into `outDir`, which is created when missing. Throws
// std::invalid_argument on bad options and std::runtime_error on I/O errors.
SeedResult generate(const SeedOptions& options);

} // namespace varnel::seed
