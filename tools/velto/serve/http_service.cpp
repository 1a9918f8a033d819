/*
 * Answers HTTP requests for speech, the voice list, a health check and the web page. bind must
 * succeed before run, since it registers the routes, opens the port and creates the connection
 * pool. A request goes through before, its route's handler and after, which share the calling
 * thread's connection_state under its mutex. speech checks the request, waits for a worker and
 * opens the job; the audio itself is made later, when the library asks the content provider for
 * the body. stop ends the listening, and cut_all breaks the connections still open.
 */
#include "http_service.h"

#include <httplib.h>

#include <cstdio>

#include "connections.h"
#include "encoder.h"
#include "json.h"
#include "page_files.h"
#include "request_log.h"
#include "speech_request.h"

namespace velto_cli {

namespace {

constexpr int EXTRA_THREADS = 4;  // for /health, the page and refusals while every worker speaks
constexpr size_t MAX_WAITING_CONNECTIONS = 64;
// A character above U+FFFF needs two such escapes, which is 12 bytes.
constexpr size_t BODY_BYTES_PER_CHARACTER = 12;  // a \uXXXX escape and then some
constexpr size_t BODY_SLACK = 4096;
// The request line and all the header lines together.
constexpr uint64_t REQUEST_HEAD_BYTES = uint64_t{64} * 1024;
constexpr int HTTP_READ_TIMEOUT_SECONDS = 5;
constexpr int HTTP_WRITE_TIMEOUT_SECONDS = 10;
// How long a kept-alive connection may wait for its next request; the
// library closes it then, quietly.
constexpr int HTTP_KEEP_ALIVE_SECONDS = 5;

std::string error_json(std::string_view message, std::string_view type, std::string_view param = {}) {
    json::object_writer error;
    error.string("message", message).string("type", type);
    error.raw("param", param.empty() ? "null" : json::quote(param)).raw("code", "null");
    return json::object_writer().raw("error", error.done()).done();
}

void answer_error(httplib::Response &res, int status, std::string_view message, std::string_view param = {}) {
    res.status = status;
    res.set_content(error_json(message, status >= 500 ? "server_error" : "invalid_request_error", param),
                    "application/json");
}

// Equal length and bytes, in a time that tells nothing of where they differ.
bool same_secret(std::string_view given, std::string_view secret) {
    // The secret must not be empty, because the loop divides by its size. A difference in length
    // is recorded first: "abcabc" against "abc" matches at every byte once the index wraps, yet
    // stays refused.
    unsigned difference = given.size() == secret.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(secret[i % secret.size()]);
    }
    return difference == 0;
}

std::string voices_json(const voice_table &voices) {
    std::vector<std::string> all;
    for (const served_voice &v : voices.all()) {
        all.push_back(json::object_writer()
                          .string("name", v.name)
                          .raw("languages", json::array_of({json::quote(v.language)}))
                          .integer("sample_rate", v.sample_rate)
                          .integer("speakers", v.speakers)
                          .done());
    }
    return json::object_writer().raw("voices", json::array_of(all)).done();
}

// The encoder's bytes into the chunked answer.
class chunk_sink final : public byte_sink {
public:
    explicit chunk_sink(httplib::DataSink &sink) : sink_(sink) {}
    // A zero-length chunk ends a chunked body, so empty data counts as written without reaching
    // the sink.
    bool append(const void *data, size_t size) override {
        return size == 0 || sink_.write(static_cast<const char *>(data), size);
    }

private:
    httplib::DataSink &sink_;
};

// What one request's answer needs while it is written, after the handler.
struct speech_answer {
    speech_settings settings;
    speech_request request;
    speech_workers::ticket ticket;
    speech_job job;
    cancel_flag cancel;
    connection_state *connection = nullptr;

    speech_answer(speech_workers::ticket t) : ticket(std::move(t)) {}
    speech_answer(const speech_answer &) = delete;
    speech_answer &operator=(const speech_answer &) = delete;
    // The watcher thread could otherwise raise a cancel flag that no longer exists.
    ~speech_answer() { watch(nullptr); }

    void watch(cancel_flag *c) {
        if (connection != nullptr) {
            std::lock_guard<std::mutex> lock(connection->mutex);
            connection->speaking = c;
        }
    }

    // Speaks into the answer; false cuts the connection, which tells the
    // client that the audio is not whole.
    bool write(httplib::DataSink &sink) {
        chunk_sink bytes(sink);
        std::string error;
        std::unique_ptr<encoder> encoder = open_encoder(request.format, settings.voice->sample_rate, bytes, error);
        if (!encoder) {
            return false;
        }
        speech_result result =
            job.run([&](std::span<const int16_t> samples) { return encoder->write(samples); }, cancel);
        if (connection != nullptr) {
            std::lock_guard<std::mutex> lock(connection->mutex);
            // Set even when the audio was cut short, for after to log: 44100 samples at 22050 Hz
            // are 2 seconds.
            connection->audio_seconds = static_cast<double>(result.samples) / settings.voice->sample_rate;
        }
        // The order matters: finish runs just for audio that is complete, so a failed or cancelled
        // job doesn't get a proper ending.
        if (!result.error.empty() || result.cancelled || !encoder->finish()) {
            return false;
        }
        sink.done();
        return true;
    }
};

}  // namespace

struct http_service::state {
    const serve_options &options;
    const voice_table &voices;
    speech_workers &workers;
    httplib::Server server;
    // Null until bind has a port, so cut_all may be called only after that.
    std::unique_ptr<connection_pool> pool;
    int port = 0;
    request_log log;

    state(const serve_options &o, const voice_table &v, speech_workers &w)
        : options(o), voices(v), workers(w), log(o.quiet) {}

    void routes();
    httplib::Server::HandlerResponse before(const httplib::Request &req, httplib::Response &res);
    void after(const httplib::Request &req, const httplib::Response &res);
    void speech(const httplib::Request &req, httplib::Response &res);
    void page(const httplib::Request &req, httplib::Response &res);
};

void http_service::state::routes() {
    server.set_pre_routing_handler([this](const auto &req, auto &res) { return before(req, res); });
    server.set_logger([this](const auto &req, const auto &res) { after(req, res); });
    server.Post("/v1/audio/speech", [this](const auto &req, auto &res) { speech(req, res); });
    server.Get("/v1/voices",
               [this](const auto &, auto &res) { res.set_content(voices_json(voices), "application/json"); });
    server.Get("/health", [this](const auto &, auto &res) {
        res.set_content(json::object_writer()
                            .string("status", "ok")
                            .integer("voices", static_cast<long long>(voices.all().size()))
                            .integer("busy", workers.busy())
                            .done(),
                        "application/json");
    });
    // The library tries GET routes in the order they were added, so this catch-all has to follow
    // the others.
    server.Get("/.*", [this](const auto &req, auto &res) { page(req, res); });
    if (!options.cors_origin.empty()) {
        server.Options(".*", [](const auto &, auto &res) { res.status = 204; });
    }
    server.set_error_handler([](const auto &, auto &res) {
        // Handlers that fail write their own JSON, which is kept; this fills in errors raised by
        // the library.
        if (res.body.empty()) {
            answer_error(res, res.status, res.status == 404 ? "no such page" : "the request was refused");
        }
    });
}

httplib::Server::HandlerResponse http_service::state::before(const httplib::Request &req, httplib::Response &res) {
    if (connection_state *c = connection_pool::current(); c != nullptr) {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->handling = true;
        // after measures the request's time from here. The fields below are cleared because a
        // kept-alive connection uses the same state again, and a health check would otherwise be
        // logged with the last speech request's voice.
        c->since = steady::now();
        c->voice.clear();
        c->characters = 0;
        c->audio_seconds = 0;
    }
    if (!options.cors_origin.empty()) {
        // Set before the token check so that a script on the allowed origin can read a 401 too.
        res.set_header("Access-Control-Allow-Origin", options.cors_origin);
        res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
        res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        res.set_header("Vary", "Origin");
    }
    // The page and the health check carry nothing secret; the page asks for
    // the token and sends it with its requests.
    bool open = req.path.rfind("/v1/", 0) != 0 || req.method == "OPTIONS";
    // A browser's CORS preflight carries no Authorization header, hence the exception for OPTIONS.
    // An empty token turns the check off, which also keeps same_secret from dividing by zero.
    if (!open && !options.token.empty()) {
        std::string given = req.get_header_value("Authorization");
        constexpr std::string_view BEARER = "Bearer ";
        if (given.rfind(BEARER, 0) != 0 || !same_secret(std::string_view(given).substr(BEARER.size()), options.token)) {
            res.set_header("WWW-Authenticate", "Bearer");
            answer_error(res, 401, "this service needs \"Authorization: Bearer TOKEN\" with its token");
            return httplib::Server::HandlerResponse::Handled;
        }
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void http_service::state::after(const httplib::Request &req, const httplib::Response &res) {
    request_line line;
    line.method = req.method;
    line.path = req.path;
    line.status = res.status;
    if (connection_state *c = connection_pool::current(); c != nullptr) {
        std::lock_guard<std::mutex> lock(c->mutex);
        // These were left by speech and speech_answer::write. The library calls its logger after
        // the body has been written, so the time and audio_seconds cover the streaming.
        line.voice = c->voice;
        line.characters = c->characters;
        line.audio_seconds = c->audio_seconds;
        line.milliseconds = std::chrono::duration<double, std::milli>(steady::now() - c->since).count();
        // An idle connection is the library's to close, not the deadline's
        // to answer 408.
        connection_pool::next_request();
    }
    log.write(line);
}

void http_service::state::speech(const httplib::Request &req, httplib::Response &res) {
    request_error error;
    std::optional<speech_request> request = parse_speech_request(req.body, options.max_input, error);
    if (!request) {
        answer_error(res, 400, error.message, error.param);
        return;
    }
    const served_voice *voice = voices.find(request->voice);
    if (voice == nullptr) {
        answer_error(res, 400, "unknown voice " + json::quote(request->voice) + "; this service has " + voices.names(),
                     "voice");
        return;
    }
    connection_state *connection = connection_pool::current();
    if (connection != nullptr) {
        std::lock_guard<std::mutex> lock(connection->mutex);
        connection->voice = voice->name;
        connection->characters = count_characters(request->input);
    }
    // The client may hang up while it waits for a worker, too.
    cancel_flag waiting;
    auto watch = [connection](cancel_flag *c) {
        if (connection != nullptr) {
            std::lock_guard<std::mutex> lock(connection->mutex);
            connection->speaking = c;
        }
    };
    // enter can block, so the watcher is given a flag to raise meanwhile. It points to a local
    // variable and has to be withdrawn before the function returns, whether or not a ticket came.
    watch(&waiting);
    speech_workers::ticket ticket = workers.enter(waiting);
    watch(nullptr);
    if (!ticket) {
        res.set_header("Retry-After", "1");
        answer_error(res, 503, "the service is busy; try again in a moment");
        return;
    }
    // The body is produced after this handler returns, and std::function needs copyable callbacks,
    // so both of them share the answer through a shared_ptr. The answer holds the ticket for as
    // long.
    auto answer = std::make_shared<speech_answer>(std::move(ticket));
    answer->request = std::move(*request);
    answer->settings = speech_settings{voice, answer->request.speed, -1};
    // Opened before any of the body is sent, while the status can still be changed. A failure is
    // put down to the client for SSML, with a 400, and to the service for plain text, with a 500.
    if (std::string problem = answer->job.open(answer->settings, answer->request.input, answer->request.ssml);
        !problem.empty()) {
        answer_error(res, answer->request.ssml ? 400 : 500, "cannot speak the input: " + problem, "input");
        return;
    }
    answer->connection = connection;
    answer->watch(&answer->cancel);
    const audio_format_info &format = format_info(answer->request.format);
    res.set_header("X-Sample-Rate", std::to_string(voice->sample_rate));
    // One call of write speaks the whole text and marks the sink done, so the offset is ignored.
    // The second callback withdraws the flag when the library lets go of the response.
    res.set_chunked_content_provider(
        std::string(format.media_type), [answer](size_t, httplib::DataSink &sink) { return answer->write(sink); },
        [answer](bool) { answer->watch(nullptr); });
}

void http_service::state::page(const httplib::Request &req, httplib::Response &res) {
    const page_file *file = find_page_file(req.path == "/" ? "/index.html" : req.path);
    if (file == nullptr) {
        answer_error(res, 404, "no such page");
        return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_header("Content-Security-Policy", "default-src 'self'; media-src 'self' blob:");
    res.set_content(std::string(file->content), std::string(file->media_type));
}

http_service::http_service(const serve_options &options, const voice_table &voices, speech_workers &workers)
    : state_(std::make_unique<state>(options, voices, workers)) {}

http_service::~http_service() = default;

namespace {

// The library deletes the queue it is given when it stops listening; the
// pool itself lives on until the service ends, so that cut_all can reach it.
class pool_handle final : public httplib::TaskQueue {
public:
    explicit pool_handle(connection_pool &pool) : pool_(pool) {}
    void enqueue(std::function<void()> fn) override { pool_.enqueue(std::move(fn)); }
    // Stops the pool's threads but keeps the object; the pool's own destructor then finds nothing
    // left to join.
    void shutdown() override { pool_.shutdown(); }

private:
    connection_pool &pool_;
};

}  // namespace

problem_text http_service::bind() {
    state &s = *state_;
    // With max_input 4000 this is 4000 * 12 + 4096 = 52096 bytes, and the pool's limit below, head
    // included, is 117632.
    size_t payload_max = s.options.max_input * BODY_BYTES_PER_CHARACTER + BODY_SLACK;
    s.server.set_payload_max_length(payload_max);
    s.server.set_read_timeout(HTTP_READ_TIMEOUT_SECONDS, 0);
    s.server.set_write_timeout(HTTP_WRITE_TIMEOUT_SECONDS, 0);
    s.server.set_keep_alive_timeout(HTTP_KEEP_ALIVE_SECONDS);
    s.routes();
    // Port 0 lets the system choose. The pool needs the actual number to recognise the service's
    // sockets, and its constructor starts threads, so it is created after the bind.
    s.port = s.options.port == 0 ? s.server.bind_to_any_port(s.options.host)
                                 : (s.server.bind_to_port(s.options.host, s.options.port) ? s.options.port : -1);
    if (s.port <= 0) {
        return "cannot listen on " + s.options.host + " port " + std::to_string(s.options.port) +
               " (in use, or not an address of this machine)";
    }
    // A speaking or waiting request occupies a thread: 2 workers and a queue of 8 make 14, leaving
    // 4 for other requests.
    int threads = s.options.workers + s.options.queue + EXTRA_THREADS;
    auto deadline = std::chrono::milliseconds(static_cast<long long>(s.options.request_seconds * 1000));
    s.pool = std::make_unique<connection_pool>(threads, MAX_WAITING_CONNECTIONS, s.port, deadline,
                                               REQUEST_HEAD_BYTES + payload_max);
    // The library deletes the handle. Capturing s by reference works because the state lives on
    // the heap as long as the service.
    s.server.new_task_queue = [&s] { return new pool_handle(*s.pool); };
    return {};
}

int http_service::port() const { return state_->port; }

// Blocks until stop is called from another thread and the pool's threads have finished their
// connections.
void http_service::run() { state_->server.listen_after_bind(); }

void http_service::stop() { state_->server.stop(); }

// Raises the cancel flags of requests being spoken and shuts the sockets down, so that a run still
// waiting for them can return.
void http_service::cut_all() { state_->pool->cut_all(); }

}  // namespace velto_cli
