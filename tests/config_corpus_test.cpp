// Every file of the public JSONTestSuite parsing corpus, as a configuration
// file and as a value the reader has to skip. Under the sanitizer build a
// read outside a buffer, a leak or undefined behaviour fails it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "json_scan.h"
#include "test_text.h"
#include "velto.h"
#include "voice_config.h"

namespace {

namespace fs = std::filesystem;

// The invariants every record keeps, however the reading went.
void expect_sound_record(const model_config &config, const std::string &context) {
    EXPECT_LT(strnlen(config.espeak_voice, sizeof config.espeak_voice), sizeof config.espeak_voice) << context;
    ASSERT_GE(config.num_phonemes, 0) << context;
    ASSERT_LE(config.num_phonemes, MAX_PHONEME_MAP) << context;
    for (int i = 0; i < MAX_PHONEME_MAP; ++i) {
        const phoneme_id_entry &entry = config.phoneme_id_map[i];
        const int used = i < config.num_phonemes ? entry.num_ids : 0;
        ASSERT_GE(entry.num_ids, 0) << context;
        ASSERT_LE(entry.num_ids, MAX_IDS_PER_PHONEME) << context;
        for (int k = used; k < MAX_IDS_PER_PHONEME; ++k) {
            ASSERT_EQ(entry.ids[k], 0) << context << ": entry " << i;
        }
    }
}

// A copy of exactly its length plus the zero byte, so that the sanitizer
// sees any read past the text.
std::unique_ptr<char[]> exact_text(const std::string &bytes) {
    auto text = std::make_unique<char[]>(bytes.size() + 1);
    std::memcpy(text.get(), bytes.data(), bytes.size());
    text[bytes.size()] = '\0';
    return text;
}

using velto_test::read_file;

TEST(JsonTestSuite, EveryFileIsReadOrRefused) {
    const fs::path corpus = fs::path(VELTO_CORPORA_DIR) / "JSONTestSuite" / "test_parsing";
    if (!fs::is_directory(corpus)) {
        GTEST_SKIP() << "JSONTestSuite corpus not found at " << corpus.string()
                     << " (set VELTO_CORPORA_DIR); the generated hostile inputs of config_reader_test still run";
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(corpus)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << corpus.string();

    auto config = std::make_unique<model_config>();
    for (const fs::path &path : files) {
        const std::string name = path.filename().string();
        const std::string bytes = read_file(path);

        // As a configuration file of its own.
        {
            velto_test::CaptureStderr capture;
            const int status = parse_model_config(path.c_str(), config.get());
            EXPECT_TRUE(status == 0 || status == -1) << name;
            EXPECT_EQ(capture.text(), "") << name;
        }
        expect_sound_record(*config, name);

        // As a value to skip, and as a value in each place the reader walks.
        const auto text = exact_text(bytes);
        const char *end = velto::skip_value(text.get());
        if (end != nullptr) {
            EXPECT_TRUE(end >= text.get() && end <= text.get() + std::strlen(text.get())) << name;
        }
        if (name.starts_with("y_")) {
            // Valid JSON holds no unquoted key and no stray byte, so it is
            // always skipped in full.
            ASSERT_NE(end, nullptr) << name;
            while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') {
                ++end;
            }
            EXPECT_EQ(*end, '\0') << name;
        }
        for (const char *frame :
             {R"({"extra": %s, "audio": {"sample_rate": 8000}})", R"({"espeak": {"x": %s, "voice": "de"}})",
              R"({"phoneme_id_map": {"a": %s, "b": [1]}})"}) {
            std::string wrapped = frame;
            wrapped.replace(wrapped.find("%s"), 2, bytes);
            velto::reset_model_config(config.get());
            EXPECT_EQ(velto::parse_model_config_text(exact_text(wrapped).get(), config.get()), 0) << name;
            expect_sound_record(*config, name);
        }
        if (name.starts_with("y_")) {
            // The last frame read was the phoneme map; the first is checked
            // here: a valid value is stepped over and the reading goes on.
            std::string wrapped = R"({"extra": )" + bytes + R"(, "audio": {"sample_rate": 8000}})";
            velto::reset_model_config(config.get());
            velto::parse_model_config_text(exact_text(wrapped).get(), config.get());
            EXPECT_EQ(config->sample_rate, 8000) << name;
        }
    }
}

}  // namespace
