// Numbers in a configuration read the same whatever locale the host chose:
// a host that called setlocale with a decimal-comma locale still gets 0.667
// for "0.667", and exactly the values the "C" locale gives.

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "case_name.h"
#include "json_scan.h"
#include "velto.h"
#include "voice_config.h"

namespace {

// Puts the process into a locale that writes decimals with a comma and checks that the number
// reader and the configuration reader still take a point. The fixture switches the locale before
// each test and puts the old one back afterwards. A table of short texts goes straight to
// parse_float, and one whole file goes through parse_model_config.
constexpr const char *DECIMAL_COMMA_LOCALE = "de_DE.UTF-8";

// Switches the whole process to a decimal-comma locale for one test and
// back afterwards.
class DecimalCommaHost : public testing::Test {
protected:
    void SetUp() override {
        // With a null locale setlocale only reports the current setting. Its string may be
        // overwritten by the next call, so it is copied before the switch.
        saved_ = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, DECIMAL_COMMA_LOCALE) == nullptr) {
            GTEST_SKIP() << DECIMAL_COMMA_LOCALE << " is not available here (scripts/bootstrap generates it)";
        }
        ASSERT_STREQ(std::localeconv()->decimal_point, ",") << DECIMAL_COMMA_LOCALE << " is no decimal-comma locale";
    }
    // GoogleTest also runs this after a skip in SetUp, and saved_ is already set by then.
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

struct float_case {
    const char *name;
    const char *text;
    float value;
    long end;  // offset of the position parse_float returns
};

void PrintTo(const float_case &c, std::ostream *os) { *os << c.name; }

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FloatInDecimalCommaHost : public DecimalCommaHost, public testing::WithParamInterface<float_case> {};

TEST_P(FloatInDecimalCommaHost, ReadsAsTheCLocale) {
    const float_case &c = GetParam();
    float value = -1.0f;
    const char *end = velto::parse_float(c.text, &value);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(end - c.text, c.end);
}

// Offsets count leading space: " 2.5e-1}" ends at 1 + 6 = 7. A reader that followed the locale
// would take "1,5" as 1.5 and stop at 3.
INSTANTIATE_TEST_SUITE_P(Numbers, FloatInDecimalCommaHost,
                         testing::Values(float_case{"fraction", "0.667,", 0.667f, 5},
                                         float_case{"exponent", " 2.5e-1}", 0.25f, 7},
                                         float_case{"comma_is_no_decimal_point", "1,5", 1.0f, 1},
                                         float_case{"hexadecimal", "0x1.8p1 ", 3.0f, 7}),
                         velto_test::CaseName());

TEST_F(DecimalCommaHost, ConfigurationKeepsItsFractions) {
    const std::string text =
        R"({"inference": {"noise_scale": 0.667, "length_scale": 1.25, "noise_w": 0.8},
            "audio": {"sample_rate": 16000}, "phoneme_id_map": {"a": [7]}})";
    const std::string path = testing::TempDir() + "velto_config_locale_" + std::to_string(getpid()) + ".json";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    ASSERT_EQ(std::fclose(file), 0);

    auto config = std::make_unique<model_config>();
    const int status = parse_model_config(path.c_str(), config.get());
    std::remove(path.c_str());
    ASSERT_EQ(status, 0);
    EXPECT_EQ(config->noise_scale, 0.667f);
    EXPECT_EQ(config->length_scale, 1.25f);
    EXPECT_EQ(config->noise_w, 0.8f);
    EXPECT_EQ(config->sample_rate, 16000);
    ASSERT_EQ(config->num_phonemes, 1);
    EXPECT_EQ(config->phoneme_id_map[0].ids[0], 7);
}

}  // namespace
