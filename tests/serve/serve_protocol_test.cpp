// The service's readers on their own: strict JSON, the speech request, the
// Wyoming framing, the streamed text's sentences and the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.h"
#include "sentence_gatherer.h"
#include "serve_options.h"
#include "speech_request.h"
#include "wyoming_frame.h"

namespace velto_cli {
namespace {

// Feeds in-memory text to the parsers and checks both what they accept and how they word a
// refusal. Bad inputs sit in tables that pair each one with a fragment of its message, so a
// message may change around the fragment but not inside it. The JSON, request and option parsers
// are called afresh for each input. The Wyoming reader and the sentence gatherer keep unfinished
// input between calls, so their tests depend on the order in which bytes or text are fed; read_all
// does that feeding for the Wyoming tests.
struct json_case {
    const char *text;
    bool ok;
    const char *error_words;  // for a refused text
};

TEST(json_reader, AcceptsJsonAndRefusesTheRestWithWhere) {
    // Positions in messages count from 1: in the trailing comma row the closing brace is at offset
    // 8 and is reported as byte 9.
    const json_case cases[] = {
        {R"({"a": [1, -2.5e3, true, false, null, "x\u00e9\ud83d\ude00"]})", true, ""},
        {" 0 ", true, ""},
        {"{\"a\": 1,}", false, "at byte 9: expected a member name"},
        {"[1 2]", false, "expected ',' or ']'"},
        {"01", false, "unexpected characters"},
        {"1.", false, "expected digits after '.'"},
        {"1e999", false, "out of range"},
        {"\"\\x\"", false, "unknown escape"},
        {"\"\\ud800\"", false, "high surrogate"},
        {"\"\\udc00\"", false, "lone low surrogate"},
        {"\"a\nb\"", false, "control character"},
        {"\"\xC0\xAF\"", false, "not valid UTF-8"},      // overlong
        {"\"\xED\xA0\x80\"", false, "not valid UTF-8"},  // a surrogate in UTF-8
        {"{\"a\": 1, \"a\": 2}", false, "appears twice"},
        {"\"open", false, "at the end: unterminated string"},
        {"tru", false, "expected a value"},
    };
    for (const json_case &c : cases) {
        std::string error;
        std::optional<json::value> v = json::parse(c.text, error);
        EXPECT_EQ(v.has_value(), c.ok) << c.text << ": " << error;
        // An accepted row has empty words, which find locates at position 0 of whatever string, so
        // this line tests refused rows only.
        EXPECT_NE(error.find(c.error_words), std::string::npos) << c.text << ": " << error;
    }
    // One bracket over the limit, closed again by as many, so that depth is the only thing wrong
    // with the text.
    std::string deep(json::MAX_DEPTH + 1, '['), error;
    EXPECT_FALSE(json::parse(deep + std::string(json::MAX_DEPTH + 1, ']'), error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos);
}

TEST(json_reader, QuotedTextReadsBackAsItWas) {
    for (std::string text :
         {std::string("plain"), std::string("\"\\/\b\f\n\r\t\x01"), std::string("\xC3\xA9\xF0\x9F\x98\x80")}) {
        std::string error;
        std::optional<json::value> v = json::parse(json::quote(text), error);
        ASSERT_TRUE(v) << error;
        EXPECT_EQ(v->string, text);
    }
    // The byte FF cannot occur in UTF-8; quote puts U+FFFD, the bytes EF BF BD, in its place.
    EXPECT_EQ(json::quote("a\xFF"), "\"a\xEF\xBF\xBD\"");  // never invalid JSON
}

struct request_case {
    const char *body;
    const char *error_words;  // empty: accepted
    // The request member the error blames. It is empty for an accepted body and also when the body
    // as a whole is at fault, as with a bare string.
    const char *param;
};

TEST(speech_request, TakesOpenAisMembersAndRefusesBadOnes) {
    const request_case cases[] = {
        {R"({"input": "Hi.", "voice": "v", "model": "tts-1", "response_format": "opus", "speed": 4, "x": [1]})", "",
         ""},
        {R"({"input": "Hi."})", "", ""},
        {R"({"input": ""})", "\"input\" is empty", "input"},
        {R"({"input": "12345"})", "has 5 characters; this service takes at most 4", "input"},
        {R"({"input": "\u00e9\u00e9\u00e9\u00e9"})", "", ""},  // four characters, eight bytes
        {R"({"input": "Hi.", "response_format": "AAC"})", "unknown response_format", "response_format"},
        {R"({"input": "Hi.", "response_format": "aac"})", "no AAC encoder", "response_format"},
        {R"({"input": "Hi.", "speed": 0.2})", "from 0.25 to 4", "speed"},
        {R"({"input": "Hi.", "speed": null})", "from 0.25 to 4", "speed"},
        {R"({"input": ["Hi."]})", "must be a string", "input"},
        {R"("Hi.")", "must be a JSON object", ""},
        {R"({"input": "<a/>", "text_format": "ssml"})", "", ""},
        {R"({"input": "Hi.", "text_format": "SSML"})", "must be \"text\" or \"ssml\"", "text_format"},
    };
    for (const request_case &c : cases) {
        request_error error;
        // The limit of 4 counts decoded characters: "Hi." has 3, "<a/>" exactly 4, and "12345" is
        // one too many.
        std::optional<speech_request> r = parse_speech_request(c.body, 4, error);
        EXPECT_EQ(r.has_value(), std::string(c.error_words).empty()) << c.body << ": " << error.message;
        EXPECT_NE(error.message.find(c.error_words), std::string::npos) << c.body << ": " << error.message;
        EXPECT_EQ(error.param, c.param) << c.body;
    }
    request_error error;
    // The first row also carries an unknown member, "x", which must not get the request refused.
    std::optional<speech_request> r = parse_speech_request(cases[0].body, 4, error);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->voice, "v");
    EXPECT_EQ(r->format, audio_format_id::opus);
    EXPECT_EQ(r->speed, 4.0f);
    // The second row has nothing but "input", so it shows the defaults: mp3 here, and plain text
    // on the next line.
    EXPECT_EQ(parse_speech_request(cases[1].body, 4, error)->format, audio_format_id::mp3);
    EXPECT_FALSE(parse_speech_request(cases[1].body, 4, error)->ssml);
    EXPECT_TRUE(parse_speech_request(R"({"input": "<a/>", "text_format": "ssml"})", 4, error)->ssml);
}

// Every event of the stream, read with the bytes cut at every place.
std::vector<wyoming_message> read_all(const std::string &bytes, size_t step, std::string &error) {
    // One reader for the whole stream: an event cut by a step is completed by later feeds.
    wyoming_reader reader;
    std::vector<wyoming_message> events;
    for (size_t at = 0; at < bytes.size(); at += step) {
        // substr shortens the last slice when fewer than step bytes remain.
        reader.feed(std::string_view(bytes).substr(at, step));
        wyoming_message e;
        wyoming_reader::read_result r;
        // A single feed can complete several events, so the reader is drained before it gets more
        // bytes.
        while ((r = reader.next(e, error)) == wyoming_reader::read_result::event) {
            events.push_back(e);
        }
        // Nothing is fed after an error; events read before it are still returned, with the
        // message left in error.
        if (r == wyoming_reader::read_result::error) {
            break;
        }
    }
    return events;
}

TEST(wyoming_frame, ReadsEventsHoweverTheBytesAreCut) {
    // The second event is written by hand to use both lengths: its extra data, {"width": 3}, is 12
    // bytes, and its 4 payload bytes include a newline, so the payload has to be read by length
    // and not by line. The third event follows with no separator.
    std::string bytes =
        encode_wyoming_event("synthesize", R"({"text": "Hi.", "voice": {"name": "v"}})") +
        R"({"type": "audio-chunk", "data": {"rate": 1, "width": 2}, "data_length": 12, "payload_length": 4})"
        "\n"
        R"({"width": 3})"
        "\x01\x02\n\x04" +
        "{\"type\": \"ping\"}\n";
    // Cuts after every byte, cuts at odd places inside lines and payload, and no cut at all must
    // give the same three events.
    for (size_t step : {size_t{1}, size_t{7}, bytes.size()}) {
        std::string error;
        std::vector<wyoming_message> events = read_all(bytes, step, error);
        ASSERT_EQ(events.size(), 3u) << step << ": " << error;
        EXPECT_EQ(events[0].type, "synthesize");
        EXPECT_EQ(events[0].data.find("voice")->find("name")->string, "v");
        EXPECT_EQ(events[1].payload, std::string("\x01\x02\n\x04"));
        // "rate" is only in the header's data, so the extra data is merged into it and does not
        // replace it.
        EXPECT_EQ(events[1].data.find("rate")->number, 1);
        EXPECT_EQ(events[1].data.find("width")->number, 3);  // the extra data wins
        EXPECT_EQ(events[2].type, "ping");
        EXPECT_TRUE(events[2].data.members.empty());
    }
}

TEST(wyoming_frame, RefusesWhatIsNoEventAndReadsNoMore) {
    const std::pair<std::string, const char *> cases[] = {
        {"[]\n", "must be a JSON object"},
        {"{\"type\": 5}\n", "needs a \"type\""},
        {"{\"type\": \"x\", \"data\": 5}\n", "\"data\" must be an object"},
        {"{\"type\": \"x\", \"data_length\": 1.5}\n", "whole number"},
        {"{\"type\": \"x\", \"payload_length\": 2000000}\n", "more than the 1048576 bytes"},
        {"{\"type\": \"x\", \"payload_length\": 4.7e20}\n", "more than the 1048576 bytes"},  // no size_t holds it
        {"{\"type\": \"x\", \"data_length\": 3}\n{}}", "not JSON"},
        {std::string(70000, 'x'), "longer than 65536 bytes"},
    };
    for (const auto &[bytes, words] : cases) {
        std::string error;
        // With this step the first feed is exactly the bad bytes and the ping would be the second,
        // so an empty result shows that reading ended at the error. The 2000000 payload bytes
        // never arrive: that row is refused on the declared length alone.
        EXPECT_TRUE(read_all(bytes + "{\"type\": \"ping\"}\n", bytes.size(), error).empty()) << bytes;
        EXPECT_NE(error.find(words), std::string::npos) << bytes << ": " << error;
    }
}

TEST(sentence_gatherer, GivesWholeSentencesOnceTheNextBegins) {
    sentence_gatherer g;
    EXPECT_EQ(g.add("Hello the"), "");
    // The full stop is not enough by itself; the text after it shows that a new sentence has
    // begun. The space between them stays with the later sentence, so the returned pieces join up
    // to the exact input.
    EXPECT_EQ(g.add("re. How are"), "Hello there.");
    // Two finished sentences come back in one string, and only " B" is held.
    EXPECT_EQ(g.add(" you? Fine, thanks. B"), " How are you? Fine, thanks.");
    EXPECT_EQ(g.rest(), " B");
    // The first rest emptied the gatherer.
    EXPECT_EQ(g.rest(), "");
}

TEST(serve_options, ParsesTheServiceCommandLine) {
    const char *args[] = {"-m",      "a.onnx", "--model=b.onnx", "--port", "0",  "--wyoming-port", "10200",
                          "--token", "t",      "--workers",      "3",      "-q", "--exact-session"};
    // The second argument is the fallback token, which --token outweighs; it counts when the
    // option is absent, as checked below.
    serve_parse p = parse_serve_options(args, "from-env");
    ASSERT_TRUE(p.ok()) << p.error;
    // Both spellings of the option add to one list, in command line order.
    EXPECT_EQ(p.options.models, (std::vector<std::string>{"a.onnx", "b.onnx"}));
    EXPECT_EQ(p.options.port, 0);
    EXPECT_EQ(p.options.wyoming_port, 10200);
    EXPECT_EQ(p.options.token, "t");
    EXPECT_EQ(p.options.workers, 3);
    EXPECT_TRUE(p.options.quiet);
    EXPECT_TRUE(p.options.exact_session);
    EXPECT_FALSE(parse_serve_options({}, nullptr).options.exact_session);
    EXPECT_EQ(parse_serve_options({}, "from-env").options.token, "from-env");
    EXPECT_EQ(parse_serve_options({}, nullptr).options.wyoming_port, -1);

    const std::pair<std::vector<const char *>, const char *> refused[] = {
        {{"Hello"}, "takes no text: unknown argument 'Hello'"},
        {{"--port", "65536"}, "needs a port from 0 (any free one) to 65535, not '65536'"},
        {{"--workers", "0"}, "needs a whole number from 1 to 1024"},
        {{"--grace"}, "needs a value"},
        {{"-q=1"}, "unknown argument"},
        {{"--quiet=1"}, "takes no value"},
        {{"-m", "a.onnx", "--voices", "dir"}, "not both"},
    };
    for (const auto &[words, message] : refused) {
        serve_parse bad = parse_serve_options(words, nullptr);
        // No fragment is empty, so a command line accepted with an empty error would fail here
        // too.
        EXPECT_NE(bad.error.find(message), std::string::npos) << bad.error;
    }
}

}  // namespace
}  // namespace velto_cli
