// The configuration reader against RapidJSON on the same file: a voice
// configuration of 130 phoneme entries with IPA keys, pretty-printed with
// one id per line, and blocks the reader skips (language, speakers,
// training details). Both sides read the file and fill a model_config.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "utf8.h"
#include "velto.h"
#include "voice_config.h"

namespace {

// Writes a made-up voice configuration to two files, one with raw UTF-8 keys and one with the
// non-ASCII keys escaped, and times velto's reader and RapidJSON filling a model_config from each.
// Each benchmark passes its way of filling the record to time_fill, which runs it in the timed
// loop and then has check_record look at the result. The whole-file benchmarks read the file again
// in every iteration, while the text-only ones read it once before timing. This count sets both
// the size of the map written and the size expected back.
constexpr int PHONEME_ENTRIES = 130;

std::string utf8(int32_t cp) {
    std::string out;
    velto::append_utf8(out, static_cast<uint32_t>(cp));
    return out;
}

std::string escaped(int32_t cp) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(cp));
    return buffer;
}

// The phoneme characters of a typical espeak-ng voice: framing symbols,
// punctuation, the Latin letters and the IPA extensions.
std::vector<int32_t> phoneme_codepoints() {
    std::vector<int32_t> cps = {'_', '^', '$', ' ', '!', '\'', '(', ')', ',', '-', '.', ':', ';', '?'};
    for (int32_t c = 'a'; c <= 'z'; ++c) {
        cps.push_back(c);
    }
    // The 14 symbols and 26 letters make 40 entries, so this adds 84 more, 0x250 to 0x2A3, to
    // reach 124. The range ends below the six characters that follow, so no key occurs twice.
    for (int32_t c = 0x250; cps.size() < PHONEME_ENTRIES - 6; ++c) {
        cps.push_back(c);
    }
    // 0x1D7B has to stay last, since check_record looks for it in the last entry.
    for (int32_t c : {0x2C8, 0x2CC, 0x2D0, 0x3B2, 0x3B8, 0x1D7B}) {  // stress, length, β, θ, ᵻ
        cps.push_back(c);
    }
    return cps;
}

// Written the way a training tool dumps its configuration: four-space
// indentation, every array element on a line of its own.
std::string voice_configuration(bool escape_keys) {
    std::string j = "{\n";
    j += "    \"dataset\": \"studio\",\n";
    j += "    \"audio\": {\n        \"sample_rate\": 22050,\n        \"quality\": \"medium\"\n    },\n";
    j += "    \"espeak\": {\n        \"voice\": \"en-us\"\n    },\n";
    j +=
        "    \"language\": {\n        \"code\": \"en_US\",\n        \"family\": \"en\",\n        \"region\": \"US\",\n";
    j += "        \"name_native\": \"English\",\n        \"name_english\": \"English\",\n";
    j += "        \"country_english\": \"United States\"\n    },\n";
    j += "    \"inference\": {\n        \"noise_scale\": 0.667,\n        \"length_scale\": 1,\n";
    j += "        \"noise_w\": 0.8\n    },\n";
    j += "    \"phoneme_type\": \"espeak\",\n    \"phoneme_map\": {},\n";
    j += "    \"phoneme_id_map\": {\n";
    const std::vector<int32_t> cps = phoneme_codepoints();
    for (size_t i = 0; i < cps.size(); ++i) {
        // ASCII keys are written as they are in both files; only code points from 0x80 up differ
        // between them.
        std::string key = escape_keys && cps[i] >= 0x80 ? escaped(cps[i]) : utf8(cps[i]);
        if (cps[i] == '"' || cps[i] == '\\') {
            key = "\\" + key;
        }
        j += "        \"" + key + "\": [\n            " + std::to_string(i) + "\n";
        // The newline just written is turned into the comma between the two ids. Entry 15 gets the
        // ids 15 and 215; this happens for 8 of the 130 entries, the last being 127.
        if (i % 16 == 15) {  // a few phonemes map to two ids
            j.back() = ',';
            j += "\n            " + std::to_string(i + 200) + "\n";
        }
        j += i + 1 < cps.size() ? "        ],\n" : "        ]\n";
    }
    j += "    },\n";
    j += "    \"num_symbols\": 256,\n    \"num_speakers\": 1,\n    \"speaker_id_map\": {},\n";
    j += "    \"extra\": {\n        \"training\": {\n            \"epochs\": 2000,\n            \"batch_size\": 32,\n";
    j += "            \"learning_rate\": 0.0002,\n            \"optimizer\": {\n                \"name\": \"AdamW\",\n";
    j += "                \"betas\": [\n                    0.8,\n                    0.99\n                ],\n";
    j += "                \"eps\": 1e-09\n            }\n        },\n        \"checkpoints\": [\n";
    for (int i = 0; i < 8; ++i) {
        // The note holds escaped quotes, as in "checkpoint \"0\" of the run", so code that skips
        // this block has to follow escapes to find where the string ends.
        j += "            {\n                \"step\": " + std::to_string(100000 + i * 25000) +
             ",\n                \"loss\": " + std::to_string(21.5 - i * 0.75) +
             ",\n                \"validated\": true,\n                \"note\": \"checkpoint \\\"" +
             std::to_string(i) + "\\\" of the run\"\n            }" + (i < 7 ? ",\n" : "\n");
    }
    j += "        ]\n    },\n    \"format_version\": \"1.0.0\"\n}\n";
    return j;
}

std::string write_configuration(bool escape_keys) {
    const std::string path =
        std::string(VELTO_BINARY_DIR) + (escape_keys ? "/bench_voice_escaped.json" : "/bench_voice.json");
    const std::string text = voice_configuration(escape_keys);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    // Buffered bytes may reach the disk only at fclose, so its result counts as part of the write.
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

// The first call writes both files, whichever one is asked for, and later calls only return a
// path. The strings last until the program ends, so the benchmarks can keep references to them.
const std::string &configuration_path(bool escape_keys) {
    static const std::string raw = write_configuration(false);
    static const std::string escaped_keys = write_configuration(true);
    return escape_keys ? escaped_keys : raw;
}

// The buffer comes from malloc, so unique_ptr must release it with free and not with its default
// delete.
struct free_deleter {
    void operator()(char *p) const { std::free(p); }
};

// Reads the file the way parse_model_config does, into one zero-terminated
// buffer.
std::unique_ptr<char, free_deleter> read_file(const char *path, size_t *length) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        std::abort();
    }
    std::unique_ptr<char, free_deleter> text(static_cast<char *>(std::malloc(static_cast<size_t>(info.st_size) + 1)));
    const ssize_t got = read(fd, text.get(), static_cast<size_t>(info.st_size));
    close(fd);
    // The terminator goes after the bytes actually read, so a failed read leaves an empty string
    // and a length of 0.
    text.get()[got > 0 ? got : 0] = '\0';
    *length = got > 0 ? static_cast<size_t>(got) : 0;
    return text;
}

// A missing member and one that is not an object both give null, so callers skip the block in
// either case.
const rapidjson::Value *object_member(const rapidjson::Value &object, const char *name) {
    const auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsObject() ? &it->value : nullptr;
}

// The same fields as the configuration reader, from a RapidJSON document.
void fill_from_document(const rapidjson::Document &doc, model_config *config) {
    // The record is reused from one iteration to the next and entries are added at num_phonemes,
    // so each fill has to start from a reset.
    velto::reset_model_config(config);
    if (!doc.IsObject()) {
        return;
    }
    if (const rapidjson::Value *espeak = object_member(doc, "espeak")) {
        const auto voice = espeak->FindMember("voice");
        if (voice != espeak->MemberEnd() && voice->value.IsString()) {
            std::snprintf(config->espeak_voice, sizeof config->espeak_voice, "%s", voice->value.GetString());
        }
    }
    if (const rapidjson::Value *inference = object_member(doc, "inference")) {
        float *fields[] = {&config->noise_scale, &config->length_scale, &config->noise_w};
        const char *names[] = {"noise_scale", "length_scale", "noise_w"};
        for (int i = 0; i < 3; ++i) {
            const auto m = inference->FindMember(names[i]);
            // A missing field keeps the value the reset gave it, while one that is present but not
            // a number becomes 0. The integer 1 written for length_scale passes IsNumber and is
            // converted.
            if (m != inference->MemberEnd()) {
                *fields[i] = m->value.IsNumber() ? m->value.GetFloat() : 0.0f;
            }
        }
    }
    if (const rapidjson::Value *audio = object_member(doc, "audio")) {
        const auto rate = audio->FindMember("sample_rate");
        if (rate != audio->MemberEnd()) {
            // Only an integer is taken: 22050 is stored as it is, but 22050.0 would give 0.
            config->sample_rate = rate->value.IsInt() ? rate->value.GetInt() : 0;
        }
    }
    const auto speakers = doc.FindMember("num_speakers");
    if (speakers != doc.MemberEnd()) {
        config->num_speakers = speakers->value.IsInt() ? speakers->value.GetInt() : 0;
    }
    if (const rapidjson::Value *map = object_member(doc, "phoneme_id_map")) {
        for (const auto &member : map->GetObject()) {
            if (config->num_phonemes >= MAX_PHONEME_MAP) {
                break;
            }
            // The entry is counted before its value is looked at, so a key whose value is not an
            // array still takes a place, with no ids added.
            phoneme_id_entry &entry = config->phoneme_id_map[config->num_phonemes++];
            velto::decode_utf8(reinterpret_cast<const unsigned char *>(member.name.GetString()), &entry.codepoint);
            if (!member.value.IsArray()) {
                continue;
            }
            for (const auto &id : member.value.GetArray()) {
                if (entry.num_ids == MAX_IDS_PER_PHONEME) {
                    break;
                }
                // An id that is not an integer is stored as 0 and still uses one of the entry's
                // places; ids past MAX_IDS_PER_PHONEME are dropped.
                entry.ids[entry.num_ids++] = id.IsInt64() ? id.GetInt64() : 0;
            }
        }
    }
}

// Runs after the timed loop, so it sees the record of the last iteration. The last code point is
// above ASCII, so it also shows that the raw or escaped keys were decoded and kept in file order.
void check_record(benchmark::State &state, const model_config &config) {
    if (config.num_phonemes != PHONEME_ENTRIES || config.sample_rate != 22050 || config.num_speakers != 1 ||
        config.phoneme_id_map[PHONEME_ENTRIES - 1].codepoint != 0x1D7B) {
        state.SkipWithError("the configuration was not read as written");
    }
}

// Reads the whole file just for its length, before the timed loop starts.
size_t file_length(const std::string &path) {
    size_t length = 0;
    read_file(path.c_str(), &length);
    return length;
}

// Times one way of filling the record, fill(config) once per iteration,
// counting `length` bytes per iteration, and checks the record it left.
template <typename Fill>
void time_fill(benchmark::State &state, size_t length, Fill fill) {
    auto config = std::make_unique<model_config>();
    for (auto _ : state) {
        fill(config.get());
        // Makes the compiler treat the record's memory as read here, so it cannot drop the stores
        // of an iteration that the next one overwrites.
        benchmark::ClobberMemory();
    }
    check_record(state, *config);
    // The library divides this total by the time taken, so the report shows a rate in bytes per
    // second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

void BM_velto_parse_model_config(benchmark::State &state) {
    const std::string &path = configuration_path(state.range(0) != 0);
    time_fill(state, file_length(path),
              [&path](model_config *config) { benchmark::DoNotOptimize(parse_model_config(path.c_str(), config)); });
}

void BM_rapidjson_document(benchmark::State &state) {
    const std::string &path = configuration_path(state.range(0) != 0);
    // Reading the file, building the document, copying its fields and freeing it all fall inside
    // the timed part.
    time_fill(state, file_length(path), [&path](model_config *config) {
        size_t length = 0;
        const auto text = read_file(path.c_str(), &length);
        rapidjson::Document doc;
        doc.Parse(text.get(), length);
        fill_from_document(doc, config);
    });
}

// RapidJSON's fastest mode: strings decoded in place in the file buffer.
void BM_rapidjson_document_insitu(benchmark::State &state) {
    const std::string &path = configuration_path(state.range(0) != 0);
    time_fill(state, file_length(path), [&path](model_config *config) {
        size_t length = 0;
        const auto text = read_file(path.c_str(), &length);
        rapidjson::Document doc;
        // Parsing overwrites the buffer and the document's strings point into it. The file is
        // therefore read afresh each iteration, and text is declared before doc so that it is
        // destroyed after it. The end is found by the terminating zero, as no length is passed.
        doc.ParseInsitu(text.get());
        fill_from_document(doc, config);
    });
}

// The scanning alone, from text already in memory.
void BM_velto_text_only(benchmark::State &state) {
    size_t length = 0;
    const auto text = read_file(configuration_path(state.range(0) != 0).c_str(), &length);
    time_fill(state, length, [&text](model_config *config) {
        // fill_from_document starts with the same reset, so both text-only benchmarks include its
        // cost.
        velto::reset_model_config(config);
        benchmark::DoNotOptimize(velto::parse_model_config_text(text.get(), config));
    });
}

void BM_rapidjson_text_only(benchmark::State &state) {
    size_t length = 0;
    const auto text = read_file(configuration_path(state.range(0) != 0).c_str(), &length);
    time_fill(state, length, [&text, length](model_config *config) {
        rapidjson::Document doc;
        // This form of Parse leaves the text unchanged, so the one buffer serves every iteration.
        doc.Parse(text.get(), length);
        fill_from_document(doc, config);
    });
}

// Arguments: 0 = keys as raw UTF-8, 1 = keys as \u escapes. Run with
// --benchmark_enable_random_interleaving=true to spread the machine's noise.
BENCHMARK(BM_velto_parse_model_config)->ArgName("escaped_keys")->Arg(0)->Arg(1)->Repetitions(5);
BENCHMARK(BM_rapidjson_document)->ArgName("escaped_keys")->Arg(0)->Arg(1)->Repetitions(5);
BENCHMARK(BM_rapidjson_document_insitu)->ArgName("escaped_keys")->Arg(0)->Arg(1)->Repetitions(5);
BENCHMARK(BM_velto_text_only)->ArgName("escaped_keys")->Arg(0)->Arg(1)->Repetitions(5);
BENCHMARK(BM_rapidjson_text_only)->ArgName("escaped_keys")->Arg(0)->Arg(1)->Repetitions(5);

}  // namespace

// Supplies main, which reads the benchmark flags and runs the cases; the lines above have
// registered them by then, during static initialisation.
BENCHMARK_MAIN();
