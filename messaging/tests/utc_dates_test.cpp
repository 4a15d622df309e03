// Dates of the codec against Python's datetime, for random instants from 1970
// to 2100, under several time zones: every text is UTC, so none may change
// with TZ (one of the zones is off by a non-whole hour).
#include "date_converter.h"
#include "tdatetime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// micros counts from 1970 in UTC; the two shifts leave the text checks alone and are added only to
// the broken-down time given to my_timegm.
struct Instant {
    long long micros;
    int day_shift;
    int hour_shift;
};

// One line of the script's output, kept as text so that numbers are compared by their printed
// digits as well. python_reference fills the members in this order, one per tab-separated column.
struct Reference {
    std::string dash, utc, minute, date, display, millis, date2, shifted_seconds;
};

std::vector<Instant> random_instants(int count)
{
    // The seed is fixed, so a failing instant comes up again on the next run with the same
    // standard library.
    std::mt19937_64 random(20261216);
    const long long end = 4102444800LL * 1000000;  // 2100-01-01
    std::uniform_int_distribution<long long> micros(0, end);
    // Up to 40 either way pushes the day and hour well outside their normal range, for example
    // hour 23 + 40 = 63, so that normalisation has work to do.
    std::uniform_int_distribution<int> shift(-40, 40);
    // The fixed cases are the epoch, the last microsecond before 2100, and a leap day whose shift
    // of one makes day 30 of February, that is 1 March.
    std::vector<Instant> out{{0, 0, 0}, {end - 1, 0, 0}, {951782400LL * 1000000, 1, 0}};  // and 2000-02-29
    while (static_cast<int>(out.size()) < count)
        out.push_back({micros(random), shift(random), shift(random)});
    return out;
}

// Writes the instants to a file, feeds it to the script on standard input and splits the output
// into one Reference per line. If the pipe can't be opened the result is empty, which the caller
// notices by comparing sizes.
std::vector<Reference> python_reference(const std::vector<Instant>& instants)
{
    // The environment of the test run first, else what the build knew.
    const char* python = std::getenv("ORV_PYTHON");
    const char* source = std::getenv("ORV_SOURCE_DIR");
    if (python == nullptr)
        python = ORV_TEST_PYTHON;
    if (source == nullptr)
        source = ORV_TEST_SOURCE_DIR;
    // One file per process: CTest runs the time zones side by side.
    const std::string input = testing::TempDir() + "utc_dates_input_" + std::to_string(getpid()) + ".txt";
    {
        // The inner block ends the stream's life, and so flushes the file, before the shell opens
        // it for reading.
        std::ofstream out(input);
        for (const Instant& i : instants)
            out << i.micros << ' ' << i.day_shift << ' ' << i.hour_shift << '\n';
    }
    const std::string command = std::string(python) + " " + source + "/messaging/tests/utc_dates_reference.py < " + input;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, n);
    pclose(pipe);
    // pclose has waited for the script to end, so nothing reads the file any more.
    std::remove(input.c_str());

    std::vector<Reference> refs;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Reference r;
        std::getline(fields, r.dash, '\t');
        std::getline(fields, r.utc, '\t');
        std::getline(fields, r.minute, '\t');
        std::getline(fields, r.date, '\t');
        std::getline(fields, r.display, '\t');
        std::getline(fields, r.millis, '\t');
        std::getline(fields, r.date2, '\t');
        std::getline(fields, r.shifted_seconds, '\t');
        refs.push_back(r);
    }
    return refs;
}

class UtcDates : public testing::TestWithParam<const char*> {
protected:
    // The old value is copied into a string because the pointer from getenv may no longer hold
    // after setenv. tzset then makes the C library take up the new zone.
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        had_tz_ = old != nullptr;
        if (had_tz_)
            old_tz_ = old;
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    void TearDown() override
    {
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells a TZ that was unset from one that was set but empty; TearDown restores the two
    // differently.
    bool had_tz_ = false;
    std::string old_tz_;
};

TEST_P(UtcDates, AgreeWithPythonDatetime)
{
    // Static, so the parameters that run in one process share the instants and start Python once.
    static const std::vector<Instant> instants = random_instants(300);
    static const std::vector<Reference> refs = python_reference(instants);
    // Must stop the test here, because the loop indexes refs with positions in instants.
    ASSERT_EQ(refs.size(), instants.size()) << "the Python reference did not run";

    for (std::size_t k = 0; k < instants.size(); ++k) {
        const Instant& i = instants[k];
        const Reference& r = refs[k];
        SCOPED_TRACE(r.utc);

        date_converter c;
        c.TimePoint = i.micros;
        for (auto form : {date_converter::DashForm, date_converter::UtcForm, date_converter::MinuteForm,
                          date_converter::DisplayForm, date_converter::MillisecondsType})
            c.Convert(date_converter::TimePointType, form);
        ASSERT_EQ(c.DashText(), r.dash);
        ASSERT_EQ(c.UtcText(), r.utc);
        ASSERT_EQ(c.MinuteText(), r.minute);
        ASSERT_EQ(c.DateText(), r.date);
        ASSERT_EQ(c.DisplayText(), r.display);
        ASSERT_EQ(std::to_string(c.Milliseconds()), r.millis);

        // And back: every text form gives the instant to its resolution.
        const long long to_ms = i.micros / 1000 * 1000;
        for (auto form : {date_converter::DashForm, date_converter::UtcForm}) {
            date_converter back;
            // Both texts are filled in; the form given to Convert picks the one that is read.
            back.DashText = r.dash;
            back.UtcText = r.utc;
            back.Convert(form, date_converter::TimePointType);
            ASSERT_EQ(back.TimePoint(), to_ms);
        }

        const TDateTime t(orv_time_point(std::chrono::microseconds(i.micros)));
        ASSERT_EQ(t.ToStrWithSecUTC(), r.utc);
        ASSERT_EQ(t.ToStrOnlyDate2(), r.date2);
        TDateTime parsed;
        parsed.SetDateWithSec(r.dash);
        ASSERT_EQ(parsed.seconds(), i.micros / 1000000);
        // Again cut to milliseconds: 1,234,567 gives 1 second and 234,000 microseconds.
        ASSERT_EQ(parsed.microseconds(), (i.micros / 1000 % 1000) * 1000);

        const std::time_t seconds = static_cast<std::time_t>(i.micros / 1000000);
        std::tm broken{};
        gmtime_r(&seconds, &broken);
        broken.tm_mday += i.day_shift;
        broken.tm_hour += i.hour_shift;
        ASSERT_EQ(std::to_string(my_timegm(&broken)), r.shifted_seconds);
        ASSERT_EQ(std::to_string(timegm(&broken)), r.shifted_seconds);  // my_timegm normalised it
    }
}

// In a POSIX TZ string the sign is the reverse of the usual one: -5:30 lies five and a half hours
// east of UTC. The EST5EDT entry adds summer time, from the second Sunday of March to the first
// Sunday of November.
INSTANTIATE_TEST_SUITE_P(TimeZones, UtcDates,
                         testing::Values("UTC0", "<+0530>-5:30", "EST5EDT,M3.2.0,M11.1.0", "<+0845>-8:45"));

}  // namespace
