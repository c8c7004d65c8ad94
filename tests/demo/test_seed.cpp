// The demo hospital data: the invariants the program and its tests rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "SeedGenerator.h"

namespace fs = std::filesystem;
using namespace varnel::seed;

namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
// The null marker that LOAD DATA reads in tab-separated files. Fields are compared against it as
// literal text.
const std::string kNull = "\\N";

// Splits every line at each tab and keeps empty fields, so "a\t\tb" gives three fields and a
// trailing tab gives a final empty field. For the last field, tab is npos, so substr reads to the
// end of the line. No unescaping is done. A file that cannot be opened records a failure and
// yields no rows.
Rows readTsv(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    Rows rows;
    std::string line;
    while (std::getline(in, line)) {
        Row row;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            row.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Reads the whole file as bytes. Used to compare output across runs and to search load.sql.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The name joins the process id and a static counter, so several data sets in one process, as in
// SeedDeterminism's three, get separate directories. The removal before use clears anything left
// under the same name by an earlier run.
class TempDir {
public:
    TempDir() {
        static int counter = 0;
        path_ = fs::temp_directory_path() / ("varnel-seed-test-" + std::to_string(::getpid()) +
                                             "-" + std::to_string(counter++));
        fs::remove_all(path_);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A generated data set, read back with the columns named by load.sql.
struct DataSet {
    // Declared first so it is initialised before the constructor body passes its path to generate.
    TempDir dir;
    Date today;
    SeedResult result;
    // Table name to its rows, and table name to the column names reported by generate. The two
    // maps share keys.
    std::map<std::string, Rows> rows;
    std::map<std::string, std::vector<std::string>> columns;

    // callDays defaults to 0. SeedCallHistory passes 28 and then expects a varnel_call table.
    DataSet(std::int64_t patients, std::int64_t visits, Date day, std::uint64_t seed = 7,
            int callDays = 0)
        : today(day) {
        SeedOptions o;
        o.callDays = callDays;
        o.patients = patients;
        o.visits = visits;
        o.outDir = dir.path();
        o.today = day;
        o.seed = seed;
        result = generate(o);
        // Each table listed in the result is read back from its file in the output directory.
        for (const auto& t : result.tables) {
            rows[t.table] = readTsv(dir.path() / t.file);
            columns[t.table] = t.columns;
        }
    }
    // Gives the position of the named column. A missing name records a failure, and the returned
    // index then equals the column count.
    std::size_t col(const std::string& table, const std::string& name) const {
        const auto& c = columns.at(table);
        const auto it = std::find(c.begin(), c.end(), name);
        EXPECT_NE(it, c.end()) << table << "." << name;
        return static_cast<std::size_t>(it - c.begin());
    }
};

// A bad date records a failure and yields a default Date, so the test can go on.
Date parse(const std::string& s) {
    const auto d = parseIso(s);
    EXPECT_TRUE(d) << s;
    return d.value_or(Date{});
}

// Birthday groups around the child/adult boundaries that must each have a
// patient coming today, so the calling screen sees them.
std::set<std::string> boundaryGroupsSeenToday(const DataSet& ds) {
    // Column indexes are looked up once, before the loops.
    const std::size_t hnP = ds.col("patient", "hn"), birthP = ds.col("patient", "birthday"),
                      sexP = ds.col("patient", "sex");
    const std::size_t hnV = ds.col("ovst", "hn"), dateV = ds.col("ovst", "vstdate");
    std::set<std::string> today;
    // Only patients with a visit dated today can add a group.
    for (const auto& v : ds.rows.at("ovst"))
        if (v[dateV] == formatIso(ds.today))
            today.insert(v[hnV]);

    const Date yesterday = addDays(ds.today, -1), tomorrow = addDays(ds.today, 1),
               dayBefore = addDays(ds.today, -2);
    std::set<std::string> seen;
    for (const auto& p : ds.rows.at("patient")) {
        if (!today.count(p[hnP]))
            continue;
        // A patient with a null sex can still fall into a birthday group. A null birthday ends the
        // checks for that patient, since no age can be computed.
        if (p[sexP] == kNull)
            seen.insert("null sex");
        if (p[birthP] == kNull) {
            seen.insert("null birthday");
            continue;
        }
        const Date b = parse(p[birthP]);
        auto age = [&](const Date& on) { return ageInYears(b, on); };
        // Worked: with a birthday of 2010-12-12 and today 2026-12-12, the age is 16 today and 15
        // yesterday, which gives "turns 16 today". "16 since yesterday" needs 16 yesterday and 15
        // the day before.
        if (age(ds.today) == 15 && age(yesterday) == 14)
            seen.insert("turns 15 today");
        if (age(ds.today) == 16 && age(yesterday) == 15)
            seen.insert("turns 16 today");
        if (age(ds.today) == 15 && age(tomorrow) == 16)
            seen.insert("turns 16 tomorrow");
        if (age(yesterday) == 16 && age(dayBefore) == 15)
            seen.insert("16 since yesterday");
        if (age(ds.today) == 10 && p[sexP] == "2")
            seen.insert("girl of 10");
    }
    return seen;
}

// Tests compare the whole set, so a missing group or an extra name both fail.
const std::set<std::string> kAllGroups{"null sex",       "null birthday",     "turns 15 today",
                                       "turns 16 today", "turns 16 tomorrow", "16 since yesterday",
                                       "girl of 10"};

// One data set of 3000 patients and 8000 visits for 2026-12-12 is made once and read by every
// TEST_F. Deleting it in TearDownTestSuite removes its directory.
class SeedData : public ::testing::Test {
protected:
    static void SetUpTestSuite() { data_ = new DataSet(3000, 8000, Date{2026, 12, 12}); }
    static void TearDownTestSuite() {
        delete data_;
        data_ = nullptr;
    }
    static DataSet* data_;
};
DataSet* SeedData::data_ = nullptr;

} // namespace

TEST(SeedHelpers, CidCheckDigit) {
    struct Case {
        const char* first12;
        int check;
    };
    // Worked by hand; covers both wrap-arounds: sum % 11 == 0 gives 1, == 1 gives 0.
    for (const Case& c : {Case{"123456789012", 1}, Case{"110170020345", 0}, Case{"310100123456", 5},
                          Case{"999999999999", 4}, Case{"100000000000", 9}})
        EXPECT_EQ(cidCheckDigit(c.first12), c.check) << c.first12;
    EXPECT_EQ(cidCheckDigit("12345678901"), -1);
    EXPECT_EQ(cidCheckDigit("12345678901x"), -1);
    EXPECT_TRUE(isValidCid("1234567890121"));
    EXPECT_FALSE(isValidCid("1234567890122"));
    EXPECT_FALSE(isValidCid("123456789012"));
}

TEST(SeedHelpers, Tis620Text) {
    // ASCII, Thai letters, the baht sign and Thai digits pass, and so does empty text. Accented
    // Latin, curly quotes, an emoji, an unassigned Thai-block code point and two malformed byte
    // sequences fail.
    EXPECT_TRUE(isTis620Text("นางสาว ABC 123 ฿ ๙"));
    EXPECT_TRUE(isTis620Text(""));
    for (const char* bad : {"café", "\xE2\x80\x9Cquoted\xE2\x80\x9D", "\xF0\x9F\x98\x80",
                            "\xE0\xB8\xBB" /* U+0E3B, unassigned */, "\xE0\xB8", "\xB8\x81"})
        EXPECT_FALSE(isTis620Text(bad)) << bad;
}

TEST(SeedHelpers, DatesAndAges) {
    // A year back from a leap day falls to 28 February, and the age goes up on the birthday
    // itself.
    EXPECT_EQ(addYears(Date{2028, 2, 29}, -1), (Date{2027, 2, 28}));
    EXPECT_EQ(addDays(Date{2026, 12, 31}, 1), (Date{2027, 1, 1}));
    EXPECT_EQ(civilFromDays(daysFromCivil(Date{2028, 2, 29})), (Date{2028, 2, 29}));
    EXPECT_EQ(ageInYears(Date{2010, 12, 12}, Date{2026, 12, 11}), 15);
    EXPECT_EQ(ageInYears(Date{2010, 12, 12}, Date{2026, 12, 12}), 16);
    EXPECT_FALSE(parseIso("2026-02-29"));
    EXPECT_FALSE(parseIso("2026-1-01"));
    // Worked: 2026 + 543 = 2569 gives "69", then "1212", then 7 padded to six digits. makeHn gives
    // "69" and 42 padded to seven digits.
    EXPECT_EQ(makeVn(Date{2026, 12, 12}, 7), "691212000007");
    EXPECT_EQ(makeHn(2569, 42), "690000042");
}

// Every expected table exists and has rows. Each row's field count matches its column list, so a
// stray tab would fail. Each field must fit TIS-620.
TEST_F(SeedData, EveryRowMatchesItsColumnListAndTextIsTis620) {
    for (const char* t :
         {"patient", "ovst", "vn_stat", "pttype", "spclty", "ptcardno", "opdconfig", "sys_var"})
        EXPECT_TRUE(data_->rows.count(t)) << t;
    for (const auto& [table, rows] : data_->rows) {
        ASSERT_FALSE(rows.empty()) << table;
        for (const auto& r : rows) {
            ASSERT_EQ(r.size(), data_->columns[table].size()) << table;
            for (const auto& f : r)
                ASSERT_TRUE(isTis620Text(f)) << table << ": " << f;
        }
    }
    const std::string load = slurp(data_->dir.path() / "load.sql");
    EXPECT_NE(load.find("LOAD DATA LOCAL INFILE"), std::string::npos);
    EXPECT_NE(load.find("CHARACTER SET utf8mb4"), std::string::npos);
}

// HNs are nine digits with a year prefix from 45 to 69. They rise strictly in file order; because
// all have the same length, string order is numeric order. CIDs are valid, start with 1 to 8 and
// are unique. Some birthdays and sexes are null.
TEST_F(SeedData, PatientsHaveValidUniqueIdsAndTitlesMatchAge) {
    const auto& ds = *data_;
    const std::size_t hn = ds.col("patient", "hn"), cid = ds.col("patient", "cid"),
                      pname = ds.col("patient", "pname"), birth = ds.col("patient", "birthday"),
                      sex = ds.col("patient", "sex");
    const auto& rows = ds.rows.at("patient");
    ASSERT_EQ(rows.size(), 3000u);
    std::set<std::string> hns, cids;
    std::string previous;
    int nullBirth = 0, nullSex = 0;
    for (const auto& p : rows) {
        ASSERT_EQ(p[hn].size(), 9u) << p[hn];
        ASSERT_TRUE(std::all_of(p[hn].begin(), p[hn].end(), [](char c) {
            return c >= '0' && c <= '9';
        })) << p[hn];
        const int yy = std::stoi(p[hn].substr(0, 2));
        EXPECT_TRUE(yy >= 45 && yy <= 69) << p[hn];
        EXPECT_GT(p[hn], previous) << "patient.tsv must be in HN order";
        previous = p[hn];
        hns.insert(p[hn]);
        ASSERT_TRUE(isValidCid(p[cid])) << p[cid];
        EXPECT_TRUE(p[cid][0] >= '1' && p[cid][0] <= '8') << p[cid];
        cids.insert(p[cid]);
        nullBirth += p[birth] == kNull;
        nullSex += p[sex] == kNull;
        if (p[birth] != kNull && p[sex] != kNull) {
            const int age = ageInYears(parse(p[birth]), ds.today);
            EXPECT_TRUE(age >= 0 && age <= 96) << p[birth];
            // Under 15, sex "1" allows only ด.ช. and any other sex only ด.ญ. From 15, "1" allows
            // นาย and others นาง or นางสาว. Rows with a null birthday or sex skip this check.
            const std::set<std::string> allowed =
                age < 15        ? std::set<std::string>{p[sex] == "1" ? "ด.ช." : "ด.ญ."}
                : p[sex] == "1" ? std::set<std::string>{"นาย"}
                                : std::set<std::string>{"นาง", "นางสาว"};
            EXPECT_TRUE(allowed.count(p[pname]))
                << p[pname] << " aged " << age << " sex " << p[sex];
        }
    }
    EXPECT_EQ(hns.size(), rows.size());
    EXPECT_EQ(cids.size(), rows.size());
    EXPECT_GT(nullBirth, 0);
    EXPECT_GT(nullSex, 0);
}

TEST_F(SeedData, BoundaryBirthdaysComeToday) {
    EXPECT_EQ(boundaryGroupsSeenToday(*data_), kAllGroups);
}

TEST(SeedBoundaries, BoundaryBirthdaysComeTodayOnAnyDate) {
    // Year end and the day after a leap day move the boundaries across years.
    for (const Date day : {Date{2026, 12, 31}, Date{2027, 1, 1}, Date{2028, 3, 1}}) {
        // Each date gets its own smaller data set and directory.
        DataSet ds(200, 400, day);
        EXPECT_EQ(boundaryGroupsSeenToday(ds), kAllGroups) << formatIso(day);
    }
}

// Field 0 of patient, pttype and spclty is taken as the code that visits refer to.
TEST_F(SeedData, VisitsHaveHospitalStyleVnsAndKnownCodes) {
    const auto& ds = *data_;
    const std::size_t vn = ds.col("ovst", "vn"), hn = ds.col("ovst", "hn"),
                      date = ds.col("ovst", "vstdate"), time = ds.col("ovst", "vsttime"),
                      pttype = ds.col("ovst", "pttype"), spclty = ds.col("ovst", "spclty");
    std::set<std::string> hns, pttypes, spclties, vns;
    for (const auto& p : ds.rows.at("patient"))
        hns.insert(p[0]);
    for (const auto& p : ds.rows.at("pttype"))
        pttypes.insert(p[0]);
    for (const auto& s : ds.rows.at("spclty"))
        spclties.insert(s[0]);
    const auto& visits = ds.rows.at("ovst");
    ASSERT_EQ(visits.size(), 8000u);
    const Date earliest = addYears(ds.today, -3);
    for (const auto& v : visits) {
        const Date d = parse(v[date]);
        ASSERT_EQ(v[vn].size(), 12u) << v[vn];
        // The visit's date: the Buddhist-era year's last two digits, the month and the day.
        char datePart[16];
        // Worked: a visit on 2026-12-12 gives (2569 % 100, 12, 12), so the VN must start "691212"
        // and end in a positive number.
        std::snprintf(datePart, sizeof datePart, "%02d%02d%02d", (d.year + 543) % 100, d.month,
                      d.day);
        EXPECT_EQ(v[vn].substr(0, 6), datePart) << v[vn] << " on " << v[date];
        EXPECT_GT(std::stoi(v[vn].substr(6)), 0) << v[vn];
        vns.insert(v[vn]);
        EXPECT_TRUE(daysFromCivil(d) >= daysFromCivil(earliest) &&
                    daysFromCivil(d) <= daysFromCivil(ds.today))
            << v[date];
        EXPECT_TRUE(hns.count(v[hn])) << v[hn];
        EXPECT_TRUE(pttypes.count(v[pttype])) << v[pttype];
        EXPECT_TRUE(spclties.count(v[spclty])) << v[spclty];
        EXPECT_EQ(v[time].size(), 8u);
    }
    // VNs are unique. vn_stat row i belongs to visit i, and its income lies from 50 to 5000. Rows
    // still owing money must be more than none but under a tenth: fewer than 800 of 8000.
    EXPECT_EQ(vns.size(), visits.size());

    // vn_stat: one row per visit, charges in range, mostly settled.
    const auto& stats = ds.rows.at("vn_stat");
    ASSERT_EQ(stats.size(), visits.size());
    const std::size_t income = ds.col("vn_stat", "income"),
                      remain = ds.col("vn_stat", "remain_money");
    std::size_t owing = 0;
    for (std::size_t i = 0; i < stats.size(); ++i) {
        EXPECT_EQ(stats[i][0], visits[i][vn]);
        const double money = std::stod(stats[i][income]);
        EXPECT_TRUE(money >= 50 && money <= 5000) << money;
        owing += std::stod(stats[i][remain]) > 0;
    }
    EXPECT_GT(owing, 0u);
    EXPECT_LT(owing, stats.size() / 10);
}

// Today's visits must number between 150 and 8000 × 5 / 100 = 400. Since the smallest queue number
// is 1 and the largest equals the count of distinct numbers, no number is skipped. Each number is
// used at most twice, and at least three are shared.
TEST_F(SeedData, TodaysQueueNumbersRunFromOneWithAFewShared) {
    const auto& ds = *data_;
    const std::size_t date = ds.col("ovst", "vstdate"), oqueue = ds.col("ovst", "oqueue"),
                      depQueue = ds.col("ovst", "main_dep_queue"), time = ds.col("ovst", "vsttime");
    std::map<int, int> uses;
    int today = 0, nullDepQueue = 0;
    // Starts empty, so the first time comparison always passes. Times must not fall in file order.
    std::string lastTime;
    for (const auto& v : ds.rows.at("ovst")) {
        nullDepQueue += v[depQueue] == kNull;
        if (v[date] != formatIso(ds.today))
            continue;
        ++today;
        ASSERT_NE(v[oqueue], kNull);
        ++uses[std::stoi(v[oqueue])];
        EXPECT_GE(v[time], lastTime) << "queue numbers follow arrival";
        lastTime = v[time];
    }
    EXPECT_GE(today, 150);
    EXPECT_LE(today, 8000 * 5 / 100);
    ASSERT_FALSE(uses.empty());
    EXPECT_EQ(uses.begin()->first, 1);
    EXPECT_EQ(uses.rbegin()->first, static_cast<int>(uses.size())) << "no gaps";
    int shared = 0;
    for (const auto& [number, count] : uses) {
        EXPECT_LE(count, 2) << number;
        shared += count == 2;
    }
    EXPECT_GE(shared, 3);
    EXPECT_GT(nullDepQueue, 0);
}

// Each card's field 0 must be a known HN. Type "01" cards carry that patient's CID, and there are
// more than 90% as many of them as patients but fewer than all. Other card types also appear.
TEST_F(SeedData, CardsSettingsAndHospital) {
    const auto& ds = *data_;
    std::map<std::string, std::string> cidOf;
    for (const auto& p : ds.rows.at("patient"))
        cidOf[p[ds.col("patient", "hn")]] = p[ds.col("patient", "cid")];
    std::size_t citizenCards = 0;
    std::set<std::string> otherTypes;
    for (const auto& c : ds.rows.at("ptcardno")) {
        ASSERT_TRUE(cidOf.count(c[0])) << c[0];
        if (c[1] == "01") {
            EXPECT_EQ(c[2], cidOf[c[0]]);
            ++citizenCards;
        } else {
            otherTypes.insert(c[1]);
        }
    }
    EXPECT_GT(citizenCards, cidOf.size() * 9 / 10);
    EXPECT_LT(citizenCards, cidOf.size());
    EXPECT_FALSE(otherTypes.empty());

    std::map<std::string, std::string> sysVar;
    for (const auto& r : ds.rows.at("sys_var"))
        sysVar[r[0]] = r[1];
    // These settings must match exactly. The three fee settings only need to be non-empty, and two
    // names must be absent.
    const std::map<std::string, std::string> expected{{"hn_digit", "9"},
                                                      {"SEPARATE_IMAGE_SERVER", "N"},
                                                      {"SEPARATE_IMAGE_DATABASE", ""},
                                                      {"auto_service_time_cut1", "12:00"},
                                                      {"auto_service_time_cut2", "16:00"}};
    for (const auto& [name, value] : expected) {
        ASSERT_TRUE(sysVar.count(name)) << name;
        EXPECT_EQ(sysVar[name], value) << name;
    }
    for (const char* name : {"doctor_fee_icode1", "doctor_fee_icode2", "new_patient_fee_icode"}) {
        ASSERT_TRUE(sysVar.count(name)) << name;
        EXPECT_FALSE(sysVar[name].empty()) << name;
    }
    EXPECT_FALSE(sysVar.count("staff_visit_new"));
    EXPECT_FALSE(sysVar.count("depcode_visit_new"));

    const auto& opd = ds.rows.at("opdconfig");
    ASSERT_EQ(opd.size(), 1u);
    EXPECT_EQ(opd[0][ds.col("opdconfig", "hospitalcode")], "99999");
}

// The same seed must give byte-identical files for every table. Seed 12 must give a different
// patient file.
TEST(SeedDeterminism, SameSeedSameFilesOtherSeedOtherPatients) {
    DataSet a(300, 900, Date{2026, 12, 12}, 11), b(300, 900, Date{2026, 12, 12}, 11),
        c(300, 900, Date{2026, 12, 12}, 12);
    for (const auto& t : a.result.tables)
        EXPECT_EQ(slurp(a.dir.path() / t.file), slurp(b.dir.path() / t.file)) << t.file;
    EXPECT_NE(slurp(a.dir.path() / "patient.tsv"), slurp(c.dir.path() / "patient.tsv"));
}

// The call history: the days before today only, calls of the visits of their day after their
// registration but for a few unreliable rows, a busier morning, recalls, and ids out of time
// order for the few rows written late.
TEST(SeedCallHistory, CallsOfTheVisitsOfFourWeeks) {
    const Date today{2026, 12, 12};
    // callDays 28 makes generate write the varnel_call table.
    DataSet ds(300, 2000, today, 7, 28);
    const Rows& calls = ds.rows.at("varnel_call");
    ASSERT_GT(calls.size(), 1000u);
    std::map<std::string, std::string> registered; // vn: "date time"
    for (const Row& v : ds.rows.at("ovst"))
        registered[v[ds.col("ovst", "vn")]] =
            v[ds.col("ovst", "vstdate")] + " " + v[ds.col("ovst", "vsttime")];
    const std::size_t at = ds.col("varnel_call", "called_at"), vn = ds.col("varnel_call", "vn"),
                      point = ds.col("varnel_call", "service_point");
    // Call dates must fall from 28 days before today up to yesterday: the first day is included,
    // today is not.
    const std::string first = formatIso(addDays(today, -28)), last = formatIso(today);
    std::size_t missing = 0, early = 0, morning = 0, afternoon = 0, backwards = 0;
    std::map<std::string, int> atPoint; // day, vn and point
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Row& c = calls[i];
        ASSERT_GE(c[at].substr(0, 10), first);
        ASSERT_LT(c[at].substr(0, 10), last);
        const auto found = registered.find(c[vn]);
        if (found == registered.end())
            ++missing;
        else if (c[at] < found->second)
            ++early;
        // Characters 11 and 12 of called_at are taken as the hour.
        const int hour = std::stoi(c[at].substr(11, 2));
        if (hour >= 9 && hour < 12)
            ++morning;
        else if (hour >= 14 && hour < 17)
            ++afternoon;
        // Counts adjacent rows whose call time is earlier than the row before.
        if (i > 0 && c[at] < calls[i - 1][at])
            ++backwards;
        // The key joins day, VN and service point. A key reaching three or more shows repeated
        // calls.
        ++atPoint[c[at].substr(0, 10) + c[vn] + c[point]];
    }
    EXPECT_GT(missing, 0u);
    EXPECT_LT(missing, calls.size() / 50);
    EXPECT_GT(early, 0u);
    EXPECT_LT(early, calls.size() / 50);
    // Morning calls must exceed 1.5 times the afternoon's. For example, 300 afternoon calls need
    // more than 450 in the morning.
    EXPECT_GT(2 * morning, 3 * afternoon);
    EXPECT_GT(backwards, 0u);
    // Unknown VNs, calls before registration and out-of-order rows must each appear, but each in
    // fewer than 2% of calls.
    EXPECT_LT(backwards, calls.size() / 50);
    EXPECT_GT(
        std::count_if(atPoint.begin(), atPoint.end(), [](const auto& e) { return e.second >= 3; }),
        0);
}
