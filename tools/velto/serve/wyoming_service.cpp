/*
 * Serves speech to Wyoming clients over TCP. The accept loop gives each connection a detached
 * thread, which feeds received bytes to a frame reader and answers every whole event before it
 * reads on. Speaking takes a ticket from the shared workers, opens a job and sends its samples as
 * audio chunks, while a second thread watches for the client hanging up. The open sockets sit in a
 * list under a mutex, shared by the acceptor, the conversations, cut_all() and join(). Call bind()
 * before start(); stop() must come before join(), so that the list can only shrink.
 */
#include "wyoming_service.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "json.h"
#include "request_log.h"
#include "sentence_gatherer.h"
#include "speaking.h"
#include "speech_request.h"
#include "text_split.h"
#include "velto.h"
#include "wyoming_frame.h"

namespace velto_cli {

namespace {

using steady = std::chrono::steady_clock;

// Bounds each wait in a conversation, so a quiet connection notices stopping or a passed time
// limit within about 50 ms.
constexpr int POLL_MS = 50;
constexpr auto IDLE_LIMIT = std::chrono::minutes(5);
constexpr auto SEND_LIMIT = std::chrono::seconds(10);
constexpr int LISTEN_BACKLOG = 64;
constexpr int EXTRA_CONNECTIONS = 8;  // beyond the workers and the queue: clients that only ask or wait

// Makes tags comparable: "en_US" becomes "en-us". The cast to unsigned char is needed because
// tolower is undefined for negative values other than EOF.
std::string lower_tag(std::string_view tag) {
    std::string out;
    for (char c : tag) {
        out += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// While a text is spoken, a client that hangs up cancels it at once, in
// the middle of a piece.
class hang_up_watch {
public:
    hang_up_watch(int fd, cancel_flag &cancel) : thread_([this, fd, &cancel] { watch(fd, cancel); }) {}
    hang_up_watch(const hang_up_watch &) = delete;
    hang_up_watch &operator=(const hang_up_watch &) = delete;
    // Joins the thread, so the cancel flag is not touched after this returns. The wait is at most
    // about one WATCH_MS.
    ~hang_up_watch() {
        done_ = true;
        thread_.join();
    }

private:
    void watch(int fd, cancel_flag &cancel) const {
        constexpr int WATCH_MS = 20;
        while (!done_) {
            // POLLIN is left out on purpose: events the client sends during speech neither wake
            // this thread nor get read here, but stay in the socket for run(). A client that
            // closes only its sending side also counts as gone.
            pollfd p{fd, POLLRDHUP, 0};
            if (poll(&p, 1, WATCH_MS) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                cancel.raise();
                return;
            }
        }
    }

    // Must stay declared before thread_: members are initialised in this order, and the thread
    // reads done_ as soon as it starts.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// All of bytes, waiting for a slow reader up to SEND_LIMIT in all.
bool send_all(int fd, std::string_view bytes) {
    // One deadline for the whole buffer, not one per send, so a client that drains a few bytes at
    // a time cannot stretch it.
    steady::time_point until = steady::now() + SEND_LIMIT;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process. MSG_DONTWAIT keeps a full socket buffer from blocking past
        // the deadline.
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - steady::now()).count();
        pollfd p{fd, POLLOUT, 0};
        // A poll that times out returns 0 and just leads to another try; only a spent deadline or
        // a poll error gives up.
        if (left <= 0 || poll(&p, 1, static_cast<int>(std::min<long long>(left, POLL_MS))) < 0) {
            return false;
        }
    }
    return true;
}

// Samples are 16-bit mono: width counts bytes, so it matches the two bytes per sample that
// send_audio packs.
std::string audio_format_json(int rate) {
    return json::object_writer().integer("rate", rate).integer("width", 2).integer("channels", 1).done();
}

}  // namespace

struct wyoming_service::state {
    // The options, voices and workers are held by reference and must outlive the service.
    const serve_options &options;
    const voice_table &voices;
    speech_workers &workers;
    request_log log;
    int listen_fd = -1;
    int port = 0;
    // The acceptor polls the read end, [0]; stop() writes to the other end to wake it.
    int stop_pipe[2] = {-1, -1};
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    // The conversations, each on a detached thread that holds this too, so
    // that its last touch never outlives what it touches.
    struct open_conversations {
        // Guards fds. A socket is also closed under it, so that a number in the list is still this
        // service's own connection.
        std::mutex mutex;
        std::condition_variable ended;
        std::list<int> fds;
    };
    std::shared_ptr<open_conversations> open = std::make_shared<open_conversations>();

    state(const serve_options &o, const voice_table &v, speech_workers &w)
        : options(o), voices(v), workers(w), log(o.quiet) {}
    // Runs after ~wyoming_service has joined the acceptor and waited for the conversations, so no
    // thread still polls these. The -1 entries are ones bind() never opened.
    ~state() {
        for (int fd : {listen_fd, stop_pipe[0], stop_pipe[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    void accept_loop();
    void serve(int fd, const std::shared_ptr<open_conversations> &conversations);
    std::string info_json() const;
};

// One client's conversation.
class wyoming_conversation {
public:
    // Borrows fd: serve() closes it once run() has returned.
    wyoming_conversation(wyoming_service::state &service, int fd) : s_(service), fd_(fd) {}

    void run() {
        // Marks the start of the current wait: the end of the last event while idle, or the
        // arrival of an event's first bytes while inside one.
        steady::time_point event_since = steady::now();
        char buffer[16384];
        while (true) {
            bool inside = reader_.inside_event();
            // A stop is honoured only between events, so an event that is partly received can
            // still be completed and answered.
            if (s_.stopping && !inside) {
                return;
            }
            // Inside an event the client has request_seconds to send the rest; between events it
            // may stay silent for IDLE_LIMIT.
            auto limit = inside ? std::chrono::duration_cast<steady::duration>(
                                      std::chrono::duration<double>(s_.options.request_seconds))
                                : std::chrono::duration_cast<steady::duration>(IDLE_LIMIT);
            if (steady::now() - event_since > limit) {
                if (inside) {
                    refuse("the event took too long to arrive");
                }
                return;
            }
            pollfd p{fd_, POLLIN, 0};
            int ready = poll(&p, 1, POLL_MS);
            if (ready < 0 && errno != EINTR) {
                return;
            }
            // A timeout or an interrupted poll goes round again, to check stopping and the limits.
            if (ready <= 0) {
                continue;
            }
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            // 0 means the client closed its side, a negative value that the connection failed;
            // neither can be answered.
            if (n <= 0) {
                return;
            }
            // The first bytes after idling start the event's own clock. Later reads leave it
            // alone, so sending slowly does not extend the limit.
            if (!inside) {
                event_since = steady::now();
            }
            reader_.feed(std::string_view(buffer, static_cast<size_t>(n)));
            if (!answer_events()) {
                return;
            }
            // Answering may have meant speaking for a long while, so idle time is counted from
            // here and not from the read.
            if (!reader_.inside_event()) {
                event_since = steady::now();
            }
        }
    }

private:
    // False when the connection must end.
    bool answer_events() {
        // One read can bring several events, or the end of one and the start of the next. They are
        // answered in order until the reader needs more bytes.
        while (true) {
            wyoming_message event;
            std::string error;
            wyoming_reader::read_result r = reader_.next(event, error);
            if (r == wyoming_reader::read_result::more) {
                return true;
            }
            if (r == wyoming_reader::read_result::error) {
                refuse(error);
                return false;
            }
            if (!answer(event)) {
                return false;
            }
        }
    }

    // Hides the socket call of the same name inside this class; send_all, outside it, still uses
    // the system's. data must be a JSON object or empty.
    bool send(std::string_view type, std::string_view data = {}, std::string_view payload = {}) {
        return send_all(fd_, encode_wyoming_event(type, data, payload));
    }

    // For errors that end the connection, so it does not matter whether this message gets through.
    void refuse(const std::string &text) {
        send("error", json::object_writer().string("text", text).string("code", "bad-event").done());
    }

    // For requests that are turned down while the conversation goes on: the result is false only
    // when the message could not be sent.
    bool error(const std::string &text) { return send("error", json::object_writer().string("text", text).done()); }

    // False ends the connection, and comes only from a failed send or a client found gone during
    // speech. A request that cannot be met gets an error event and still returns true.
    bool answer(const wyoming_message &e) {
        if (e.type == "describe") {
            return send("info", s_.info_json());
        }
        if (e.type == "ping") {
            const json::value *text = e.data.find("text");
            json::object_writer pong;
            if (text != nullptr && text->is(json::value_kind::string)) {
                pong.string("text", text->string);
            }
            return send("pong", pong.done());
        }
        if (e.type == "synthesize") {
            // While streaming, a client also sends the whole text for servers
            // that cannot stream; this one already speaks it.
            return streaming_ || synthesize(e);
        }
        if (e.type == "synthesize-start") {
            return start_stream(e);
        }
        if (e.type == "synthesize-chunk") {
            return stream_chunk(e);
        }
        if (e.type == "synthesize-stop") {
            return stop_stream();
        }
        return error("velto speaks text: it does not take \"" + e.type + "\" events");
    }

    // The voice a synthesize event asks for: by name, else by language,
    // else the first. False with the problem told to the client.
    bool choose_voice(const wyoming_message &e, speech_settings &settings, std::string &problem) {
        // These defaults stand when the event names no voice; the speaker stays -1 unless one is
        // given.
        settings = speech_settings{s_.voices.find(""), 1.0f, -1};
        const json::value *voice = e.data.find("voice");
        if (voice == nullptr || voice->is(json::value_kind::null)) {
            return true;
        }
        if (!voice->is(json::value_kind::object)) {
            problem = "\"voice\" must be an object with \"name\", \"language\" or \"speaker\"";
            return false;
        }
        const json::value *name = voice->find("name");
        const json::value *language = voice->find("language");
        const json::value *speaker = voice->find("speaker");
        // A name wins over a language, and an unknown name is an error even when a language is
        // given too. Values that are not strings are passed over.
        if (name != nullptr && name->is(json::value_kind::string)) {
            settings.voice = s_.voices.find(name->string);
            if (settings.voice == nullptr) {
                problem = "unknown voice " + json::quote(name->string) + "; this service has " + s_.voices.names();
                return false;
            }
        } else if (language != nullptr && language->is(json::value_kind::string)) {
            std::string wanted = lower_tag(language->string);
            const auto &all = s_.voices.all();
            auto it = std::find_if(all.begin(), all.end(), [&](const served_voice &v) {
                std::string has = lower_tag(v.language);
                // Matches in both directions: a wanted "en" takes a voice "en-us", and a wanted
                // "en-us" takes a voice "en". The added "-" keeps "en" from matching "eng". The
                // first match in table order is taken.
                return has == wanted || has.rfind(wanted + "-", 0) == 0 || wanted.rfind(has + "-", 0) == 0;
            });
            if (it == all.end()) {
                problem =
                    "no voice speaks " + json::quote(language->string) + "; this service has " + s_.voices.names();
                return false;
            }
            // Points into the voice table. stream_settings_ keeps this pointer between events, so
            // the table's entries must not move while the service runs.
            settings.voice = &*it;
        }
        if (speaker != nullptr && speaker->is(json::value_kind::string) && !speaker->string.empty()) {
            int index = -1;
            std::string_view digits = speaker->string;
            // The order matters: at most four characters, all digits, keeps stoi within 9999 and
            // free of exceptions. With 3 speakers "2" passes, while "3", "-1" and "00001" are
            // refused.
            if (digits.size() > 4 ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                (index = std::stoi(std::string(digits))) >= settings.voice->speakers) {
                int n = settings.voice->speakers;
                problem = "unknown speaker " + json::quote(speaker->string) + "; " + settings.voice->name + " has " +
                          std::to_string(n) + (n == 1 ? " speaker" : " speakers, numbered from 0");
                return false;
            }
            settings.speaker = index;
        }
        return true;
    }

    // False when "text" is missing or not a string; an empty string is accepted.
    static bool text_of(const wyoming_message &e, std::string &text) {
        const json::value *t = e.data.find("text");
        if (t == nullptr || !t->is(json::value_kind::string)) {
            return false;
        }
        text = t->string;
        return true;
    }

    bool synthesize(const wyoming_message &e) {
        std::string text;
        if (!text_of(e, text)) {
            return error("\"synthesize\" needs \"text\", a string");
        }
        speech_settings settings;
        if (std::string problem; !choose_voice(e, settings, problem)) {
            return error(problem);
        }
        audio_started_ = false;
        outcome o = speak_text(settings, text, is_ssml(text), "synthesize", 0);
        // audio-stop follows only a text spoken to its end. A refusal has already sent its error
        // and keeps the connection; gone ends it.
        return o == outcome::refused || (o == outcome::spoken && send("audio-stop"));
    }

    bool start_stream(const wyoming_message &e) {
        if (std::string problem; !choose_voice(e, stream_settings_, problem)) {
            return error(problem);
        }
        streaming_ = true;
        audio_started_ = false;
        spoken_before_ = false;
        // A second start without a stop drops whatever text was still gathered.
        gatherer_ = sentence_gatherer();
        return true;
    }

    bool stream_chunk(const wyoming_message &e) {
        std::string text;
        if (!streaming_) {
            return error("\"synthesize-chunk\" comes after \"synthesize-start\"");
        }
        if (!text_of(e, text)) {
            return error("\"synthesize-chunk\" needs \"text\", a string");
        }
        // Checked before the text is added. The stream ends here, so further chunks get an error
        // until a new synthesize-start.
        if (gatherer_.too_long(text)) {
            streaming_ = false;
            return error("the streamed text is longer than velto gathers");
        }
        // Text that does not complete a batch yet stays in the gatherer; if what comes back has no
        // words, nothing is sent.
        return speak_streamed(gatherer_.add(text));
    }

    bool stop_stream() {
        if (!streaming_) {
            return error("\"synthesize-stop\" comes after \"synthesize-start\"");
        }
        streaming_ = false;
        if (!speak_streamed(gatherer_.rest())) {
            return false;
        }
        // A stream without any words never sent audio-start, so it gets no audio-stop either, only
        // synthesize-stopped.
        if (audio_started_ && !send("audio-stop")) {
            return false;
        }
        return send("synthesize-stopped");
    }

    bool speak_streamed(const std::string &text) {
        if (!has_words(text)) {
            return true;
        }
        // Each batch of sentences is a stream of its own, which puts no
        // pause before its first piece: the pause between sentences goes
        // here.
        size_t pause = 0;
        if (spoken_before_) {
            // Turns milliseconds into samples at the voice's pace. For example, a 400 ms pause at
            // length scale 1, speed 1 and 22050 Hz is 0.4 * 22050 = 8820 zero samples; a length
            // scale of 2 doubles it.
            double seconds = velto::pause_milliseconds(velto::pause_kind::sentence) / 1000.0 *
                             stream_settings_.voice->length_scale / stream_settings_.speed;
            pause = static_cast<size_t>(seconds * stream_settings_.voice->sample_rate);
        }
        spoken_before_ = true;
        return speak_text(stream_settings_, text, false, "synthesize-stream", pause) != outcome::gone;
    }

    // At most a second per chunk.
    bool send_audio(int rate, std::span<const int16_t> samples) {
        // One second of mono audio is rate samples, so rate must be above zero for the loop to
        // advance. At 22050 Hz, 50000 samples go out as 22050, 22050 and 5900; an empty span sends
        // nothing.
        auto step = static_cast<size_t>(rate);
        for (size_t at = 0; at < samples.size(); at += step) {
            std::span<const int16_t> part = samples.subspan(at, std::min(step, samples.size() - at));
            std::string bytes(part.size() * 2, '\0');
            for (size_t i = 0; i < part.size(); ++i) {
                // Writes the low byte first whatever the host's byte order: -2 becomes 0xFFFE and
                // goes out as FE FF.
                auto u = static_cast<uint16_t>(part[i]);
                bytes[2 * i] = static_cast<char>(u & 0xFF);
                bytes[2 * i + 1] = static_cast<char>(u >> 8);
            }
            if (!send("audio-chunk", audio_format_json(rate), bytes)) {
                return false;
            }
        }
        return true;
    }

    // A synthesize event's text that is an SSML document (it starts with
    // <speak) is read as one; streamed text is always plain.
    static bool is_ssml(const std::string &text) {
        size_t start = text.find_first_not_of(" \t\n\r");
        return start != std::string::npos && text.compare(start, 6, "<speak") == 0;
    }

    // What became of a text: spoken, refused with an error event (the
    // conversation goes on), or the client is gone.
    enum class outcome { spoken, refused, gone };

    outcome refuse_text(const std::string &text) { return error(text) ? outcome::refused : outcome::gone; }

    // Speaks text after silence_before zero samples, with audio-start first
    // unless it was sent already.
    outcome speak_text(const speech_settings &settings, const std::string &text, bool ssml, const char *what,
                       size_t silence_before) {
        steady::time_point start = steady::now();
        // Declared before the ticket and the watch, which refer to it, so it is destroyed after
        // both.
        cancel_flag cancel;
        speech_workers::ticket ticket = s_.workers.enter(cancel);
        if (!ticket) {
            return refuse_text("the service is busy; try again in a moment");
        }
        speech_job job;
        // Opened before audio-start is sent, so a text that cannot be opened gets only an error,
        // with no empty audio around it.
        if (std::string problem = job.open(settings, text, ssml); !problem.empty()) {
            return refuse_text("cannot speak: " + problem);
        }
        int rate = settings.voice->sample_rate;
        // The batches of one stream share a single audio-start, as audio_started_ is reset only by
        // a new synthesize or synthesize-start.
        if (!audio_started_ && !send("audio-start", audio_format_json(rate))) {
            return outcome::gone;
        }
        audio_started_ = true;
        if (!send_audio(rate, std::vector<int16_t>(silence_before))) {
            return outcome::gone;
        }
        bool sent = true;
        speech_result result;
        {
            // The inner block ends the watch as soon as the job returns, before the result is
            // logged and judged.
            hang_up_watch watch(fd_, cancel);
            result =
                job.run([&](std::span<const int16_t> samples) { return sent = send_audio(rate, samples); }, cancel);
        }
        s_.log.write(request_line{what, "wyoming", 0, settings.voice->name, count_characters(text),
                                  static_cast<double>(result.samples) / rate,
                                  std::chrono::duration<double, std::milli>(steady::now() - start).count()});
        if (!result.error.empty()) {
            return refuse_text("cannot speak: " + result.error);
        }
        // Cut short by a failed send or by a hang-up, the client is taken as gone and the
        // connection ends.
        return sent && !result.cancelled ? outcome::spoken : outcome::gone;
    }

    wyoming_service::state &s_;
    int fd_;
    wyoming_reader reader_;
    bool streaming_ = false;
    bool audio_started_ = false;
    bool spoken_before_ = false;
    speech_settings stream_settings_;
    sentence_gatherer gatherer_;
};

std::string wyoming_service::state::info_json() const {
    auto attribution = json::object_writer().string("name", "velto").string("url", "").done();
    std::vector<std::string> all;
    for (const served_voice &v : voices.all()) {
        std::vector<std::string> speakers;
        // Speakers are listed only when there is a choice; a voice with one gets null. The names
        // "0", "1" and so on are the strings choose_voice takes as "speaker".
        for (int i = 0; v.speakers > 1 && i < v.speakers; ++i) {
            speakers.push_back(json::object_writer().string("name", std::to_string(i)).done());
        }
        all.push_back(
            json::object_writer()
                .string("name", v.name)
                .string("description", v.name + " (" + v.language + ", " + std::to_string(v.sample_rate) + " Hz)")
                .raw("attribution", attribution)
                .boolean("installed", true)
                .string("version", velto_version())
                .raw("languages", json::array_of({json::quote(v.language)}))
                .raw("speakers", speakers.empty() ? "null" : json::array_of(speakers))
                .done());
    }
    std::string program = json::object_writer()
                              .string("name", "velto")
                              .string("description", "velto: offline neural text to speech")
                              .raw("attribution", attribution)
                              .boolean("installed", true)
                              .string("version", velto_version())
                              .raw("voices", json::array_of(all))
                              .boolean("supports_synthesize_streaming", true)
                              .done();
    return json::object_writer().raw("tts", json::array_of({program})).done();
}

void wyoming_service::state::serve(int fd, const std::shared_ptr<open_conversations> &conversations) {
    wyoming_conversation(*this, fd).run();
    // Removing and closing happen under one lock. Once closed, the number can be given to a new
    // connection, and the acceptor can list that only after this lock is released, so neither
    // remove() nor cut_all() can hit the wrong socket. After the unlock the service may be
    // destroyed, so only conversations may be touched from there on.
    std::lock_guard<std::mutex> lock(conversations->mutex);
    conversations->fds.remove(fd);
    close(fd);
    conversations->ended.notify_all();
}

void wyoming_service::state::accept_loop() {
    // With 2 workers and a queue of 4, this allows 2 + 4 + 8 = 14 connections at once.
    int most = options.workers + options.queue + EXTRA_CONNECTIONS;
    while (true) {
        // Waits without a timeout, so the pipe is what lets stop() end this loop.
        pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the listening socket, so a stop wins over a client that is waiting to
        // connect.
        if (p[1].revents != 0) {
            return;
        }
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard<std::mutex> lock(open->mutex);
        if (open->fds.size() >= static_cast<size_t>(most)) {
            send_all(fd,
                     encode_wyoming_event("error", json::object_writer().string("text", "the service is busy").done()));
            close(fd);
            continue;
        }
        // Listed before its thread starts, so that join() waits for it and serve() finds it to
        // remove. The thread gets its own shared pointer to the list.
        open->fds.push_back(fd);
        std::thread([this, fd, conversations = open] { serve(fd, conversations); }).detach();
    }
}

wyoming_service::wyoming_service(const serve_options &options, const voice_table &voices, speech_workers &workers)
    : state_(std::make_unique<state>(options, voices, workers)) {}

wyoming_service::~wyoming_service() {
    // stop() leaves speech in progress alone, so without cut_all() first this waits until the
    // conversations end by themselves.
    stop();
    join();
}

problem_text wyoming_service::bind() {
    state &s = *state_;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    std::string port = std::to_string(s.options.wyoming_port);
    std::string fail = "cannot listen on " + s.options.host + " port " + port + " for Wyoming";
    if (getaddrinfo(s.options.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        return fail + " (not an address of this machine)";
    }
    // Only the first address found is tried. On a later failure the socket stays in the state,
    // whose destructor closes it.
    s.listen_fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    // Lets a restarted service bind its port while old connections still linger in TIME_WAIT.
    int on = 1;
    bool ok = s.listen_fd >= 0 && setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
              ::bind(s.listen_fd, found->ai_addr, found->ai_addrlen) == 0 && listen(s.listen_fd, LISTEN_BACKLOG) == 0;
    freeaddrinfo(found);
    if (!ok) {
        return system_error(fail, "");
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    // Reads the port back, since asking for port 0 lets the system pick one; port() then reports
    // the real number.
    getsockname(s.listen_fd, reinterpret_cast<sockaddr *>(&bound), &size);
    s.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(bound).sin6_port
                                               : reinterpret_cast<sockaddr_in &>(bound).sin_port);
    if (pipe2(s.stop_pipe, O_CLOEXEC) != 0) {
        return system_error(fail, "");
    }
    return {};
}

int wyoming_service::port() const { return state_->port; }

void wyoming_service::start() {
    state_->acceptor = std::thread([this] { state_->accept_loop(); });
}

void wyoming_service::stop() {
    state &s = *state_;
    // Set before the wake-up, so the conversations begin to wind down while the acceptor is
    // joined. The byte is never read, so the pipe stays readable, and calling stop() again is
    // harmless.
    s.stopping = true;
    if (s.stop_pipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(s.stop_pipe[1], &byte, 1);
        static_cast<void>(ignored);
    }
    if (s.acceptor.joinable()) {
        s.acceptor.join();
    }
}

void wyoming_service::cut_all() {
    std::lock_guard<std::mutex> lock(state_->open->mutex);
    for (int fd : state_->open->fds) {
        // Shuts the socket down but leaves closing to its own thread. That thread's recv and sends
        // then fail, and the hang-up watch cancels speech in progress.
        shutdown(fd, SHUT_RDWR);
    }
}

void wyoming_service::join() {
    // A copy of the pointer, declared before the lock so that the mutex is still alive when the
    // lock lets go of it.
    std::shared_ptr<state::open_conversations> open = state_->open;
    std::unique_lock<std::mutex> lock(open->mutex);
    open->ended.wait(lock, [&open] { return open->fds.empty(); });
}

}  // namespace velto_cli
