// What speech-dispatcher sends sd_velto, from memory: the command lines and
// blocks through the protocol reader, each line as a setting and as a line
// of velto.conf, each block as a message's SSML, a character and a key.
// Beyond the sanitizers' findings, a finding is: bytes lost or invented by
// the reader, a mark placed outside its text or out of order, and text
// without markup that is not spoken as it is.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "line_reader.h"
#include "message_text.h"
#include "module_config.h"
#include "settings.h"
#include "spoken_names.h"
#include "ssml_text.h"

namespace {

void check_message(std::string_view ssml, const sd_velto::speech_settings &settings) {
    const sd_velto::message_text message = sd_velto::text_of_message(ssml, settings);
    size_t last = 0;
    for (const sd_velto::text_mark &mark : message.marks) {
        if (mark.offset < last || mark.offset > message.text.size()) {
            std::abort();
        }
        last = mark.offset;
    }
    const bool plain = ssml.find_first_of("<&") == std::string_view::npos;
    if (plain && !settings.spelling && settings.punctuation_mode == sd_velto::punctuation::none &&
        message.text != ssml) {
        std::abort();
    }
    if (sd_velto::decode_entities(ssml).size() > ssml.size()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    // Reads come in pieces of a size the first byte picks, as a pipe delivers them.
    const size_t piece = size > 0 ? data[0] % 7 + 1 : 1;
    size_t at = 0;
    sd_velto::line_reader reader(
        [&](char *buffer, size_t room) -> long {
            const size_t n = std::min({room, piece, size - at});
            std::memcpy(buffer, data + at, n);
            at += n;
            return static_cast<long>(n);
        },
        1 << 20, 1 << 20);
    sd_velto::speech_settings settings;
    std::string seen;
    bool had_block = false;
    while (std::optional<std::string> line = reader.next_line()) {
        seen += *line + "\n";
        sd_velto::apply_setting(settings, *line);
        sd_velto::module_config config;
        sd_velto::read_config_line(*line, config);
        sd_velto::spoken_key(*line);
        sd_velto::spoken_character(*line, settings.cap_let_recogn);
        check_message(*line, settings);
        if (*line == "SPEAK") {
            had_block = true;
            std::string text;
            for (const std::string &l : reader.next_block().lines) {
                text += l + "\n";
            }
            check_message(text, settings);
        }
    }
    // Without a block (whose dots are unstuffed), every byte came back in
    // its line; the last one may lack its newline.
    if (!had_block && seen != input && seen != std::string(input) + "\n") {
        std::abort();
    }
    return 0;
}
