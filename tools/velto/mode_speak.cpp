// Speaking the command's text into a file (WAV, or encoded), as raw PCM, or
// aloud.
#include <unistd.h>

#include <cstdio>

#include "audio_sinks.h"
#include "disk_sync.h"
#include "encoded_file.h"
#include "input.h"
#include "modes.h"
#include "player.h"
#include "speaking.h"
#include "voice.h"
#include "wav_file.h"

namespace velto_cli {

namespace {

// A length for the closing report, with two decimals: 33075 samples at 22050 Hz give "1.50". The
// casts keep the division from dropping the fraction, and sample_rate must not be 0.
std::string seconds_of(size_t samples, int sample_rate) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(samples) / static_cast<double>(sample_rate));
    return seconds;
}

// What stands in the way of the output before anything is spoken.
problem_text output_checks(const command_options &o, std::string &player) {
    // The three outputs are tested in the order run_speak relies on: raw returns here whatever its
    // answer, so the file rules below see neither raw nor play.
    if (o.raw) {
        return isatty(STDOUT_FILENO)
                   ? "--raw writes binary audio: pipe it to a player (aplay -r RATE -f S16_LE) or into a file"
                   : problem_text();
    }
    // Finding the player now fills in the path that run_speak later hands to speak_aloud.
    if (o.play) {
        return find_player(player);
    }
    if (o.output == "-" && isatty(STDOUT_FILENO)) {
        return "-o - writes a binary WAV file: pipe it to a player (aplay) or into a file";
    }
    // Without --format the name of the file has to tell the format, so the rule passed on depends
    // on whether one was given.
    return output_problem(o.output, o.format.empty() ? output_rule::by_extension : output_rule::named);
}

// The format of -o: --format's, else its extension's (checked above).
audio_format_id chosen_format(const command_options &o) {
    // WAV is the fallback where the name tells no format, so a caller always gets a usable id.
    return o.format.empty() ? output_format(o.output).value_or(audio_format_id::wav)
                            : format_named(o.format).value_or(audio_format_id::wav);
}

// The shared ending for both kinds of file. The sink must already be open and offer finish() and
// samples_written(). Each step runs only if those before it left no problem: speech, closing the
// audio, the word files, the disk, then the report. When speech fails, finish() is not called on
// the file.
template <typename file_sink>
problem_text speak_to_file(const command_options &o, file_sink &file, const located_voice &voice,
                           const std::string &text, progress_bar &progress, word_files &words) {
    problem_text problem = speak_text(voice, text, file, progress, o.ssml, words.wanted() ? &words : nullptr);
    // Erased on success and failure alike, so that neither the report below nor the caller's error
    // lands on the line of the bar.
    progress.erase();
    if (problem.empty()) {
        problem = file.finish();
    }
    if (problem.empty()) {
        problem = words.finish();
    }
    if (problem.empty()) {  // whole in place; written once it is on disk
        disk_sync sync;
        sync.add(o.output);
        problem = sync.sync_all();
    }
    if (problem.empty() && !o.quiet) {
        report("wrote " + (o.output == "-" ? std::string("standard output") : o.output) + " (" +
               seconds_of(file.samples_written(), voice.sample_rate) + " seconds)");
    }
    return problem;
}

// The file is opened before speaking, so an output that cannot be opened costs no synthesis.
problem_text speak_encoded(const command_options &o, const located_voice &voice, const std::string &text,
                           progress_bar &progress, word_files &words) {
    encoded_file file;
    if (problem_text p = file.open(o.output, chosen_format(o), voice.sample_rate); !p.empty()) {
        return p;
    }
    return speak_to_file(o, file, voice, text, progress, words);
}

problem_text speak_to_wav(const command_options &o, const located_voice &voice, const std::string &text,
                          progress_bar &progress, word_files &words) {
    wav_sink wav;
    if (problem_text p = wav.open(o.output, voice.sample_rate); !p.empty()) {
        return p;
    }
    return speak_to_file(o, wav, voice, text, progress, words);
}

// Unlike speak_to_file, this finishes its sink even after speech has failed. The word files are
// finished only if both speech and player ended well.
problem_text speak_aloud(const command_options &o, const std::string &player_path, const located_voice &voice,
                         const std::string &text, progress_bar &progress, word_files &words) {
    player_sink player;
    if (problem_text p = player.start(player_path, voice.sample_rate); !p.empty()) {
        return p;
    }
    problem_text problem = speak_text(voice, text, player, progress, o.ssml, words.wanted() ? &words : nullptr);
    progress.erase();
    problem_text finished = player.finish();
    if (problem.empty() && finished.empty()) {
        return words.finish();
    }
    // The speech's problem comes before the player's when there are both.
    return problem.empty() ? finished : problem;
}

}  // namespace

// The text and the output are checked before the voice is started, so a missing player or a
// terminal as output is reported without that work.
problem_text run_speak(const command_options &o) {
    std::string text;
    if (problem_text p = input_words(o, "speak", text); !p.empty()) {
        return p;
    }
    std::string player;
    if (problem_text p = output_checks(o, player); !p.empty()) {
        return p;
    }
    // Declared before the voice, so it is destroyed after it.
    engine_state engine;
    located_voice voice;
    if (problem_text p = start_voice(o, engine, voice); !p.empty()) {
        return p;
    }
    progress_bar progress(text.size(), is_long(text) && !o.quiet);
    // Built only now because it needs the sample rate, which is known once the voice has started.
    word_files words(o.words_file, o.subtitles_file, text, voice.sample_rate);
    if (o.play) {
        return speak_aloud(o, player, voice, text, progress, words);
    }
    if (!o.raw) {
        return chosen_format(o) == audio_format_id::wav ? speak_to_wav(o, voice, text, progress, words)
                                                        : speak_encoded(o, voice, text, progress, words);
    }
    // Raw audio has no file to finish, sync or report, so only the word files are left to complete
    // after speech.
    raw_sink raw;
    problem_text problem = speak_text(voice, text, raw, progress, o.ssml, words.wanted() ? &words : nullptr);
    progress.erase();
    return problem.empty() ? words.finish() : problem;
}

}  // namespace velto_cli
