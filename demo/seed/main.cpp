// varnel-seed: writes the demo hospital database as files for LOAD DATA.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "SeedGenerator.h"

namespace {

// Prints the optional error and then the usage text, both to stderr, and returns exit status 2.
// --help reuses this function but returns 0 through the comma operator.
int usage(const char* error) {
    if (error)
        std::fprintf(stderr, "varnel-seed: %s\n", error);
    std::fprintf(
        stderr,
        "usage: varnel-seed --patients N --visits M --out DIR [--today YYYY-MM-DD] [--seed S]\n"
        "                   [--call-days D]\n"
        "Writes one tab-separated file per table and load.sql into DIR; with --call-days, a call\n"
        "history (varnel_call) of the D days before today.\n");
    return 2;
}

// Accepts only unsigned decimal digits, with no sign or spaces. The limit of 18 digits keeps the
// largest value, 999…9, below the int64 maximum (19 digits), so v cannot overflow. For example,
// "007" gives 7, while "" and "-3" are rejected.
bool parseCount(std::string_view text, std::int64_t& out) {
    if (text.empty() || text.size() > 18)
        return false;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    using namespace varnel::seed;
    SeedOptions opt;
    // Every option except --help takes the next argument as its value, so each iteration consumes
    // a pair.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return usage(nullptr), 0;
        if (i + 1 >= argc)
            return usage(("missing value after " + std::string(arg)).c_str());
        const std::string_view value = argv[++i];
        std::int64_t n = 0;
        // A value that fails to parse drops to the final else branch and reports the option and
        // value as a bad option.
        if (arg == "--patients" && parseCount(value, n)) {
            opt.patients = n;
        } else if (arg == "--visits" && parseCount(value, n)) {
            opt.visits = n;
        } else if (arg == "--seed" && parseCount(value, n)) {
            opt.seed = static_cast<std::uint64_t>(n);
        } else if (arg == "--call-days" && parseCount(value, n) && n <= 400) {
            opt.callDays = static_cast<int>(n);
        } else if (arg == "--out") {
            opt.outDir = std::string(value);
        } else if (arg == "--today") {
            const auto d = parseIso(value);
            if (!d)
                return usage("--today needs a date YYYY-MM-DD");
            opt.today = *d;
        } else {
            return usage(("bad option " + std::string(arg) + " " + std::string(value)).c_str());
        }
    }
    // Only --out is required; patients and visits keep their defaults of 2000 and 6000 when
    // omitted.
    if (opt.outDir.empty())
        return usage("--out is required");

    // generate throws invalid_argument for bad options and runtime_error for I/O. Both are
    // reported here and give exit status 1.
    try {
        const auto start = std::chrono::steady_clock::now();
        const SeedResult r = generate(opt);
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("varnel-seed: %lld patients, %lld visits (%lld on %s), %lld calls in %.1f s\n",
                    static_cast<long long>(opt.patients), static_cast<long long>(opt.visits),
                    static_cast<long long>(r.visitsToday), formatIso(opt.today).c_str(),
                    static_cast<long long>(r.calls), secs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnel-seed: %s\n", e.what());
        return 1;
    }
    return 0;
}
