/*
 * Reads a whole file or standard input into memory, up to a size limit, and turns it into the text
 * to speak or the lines of a batch. input_text and read_lines share read_all for this, and
 * input_words adds a check for blank text on top of input_text. An empty problem_text means
 * success throughout.
 */
#include "input.h"

#include <cstdio>
#include <memory>

namespace velto_cli {

namespace {

enum class read_outcome { whole, failed, too_long };

// Reads at most MAX_INPUT_BYTES, and one byte more to tell a longer input.
read_outcome read_stream(std::FILE *file, std::string &out) {
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Comparing with the room left avoids overflow, and the subtraction can't wrap as long as
        // out is within the limit, which each accepted piece preserves.
        if (n > MAX_INPUT_BYTES - out.size()) {
            return read_outcome::too_long;
        }
        out.append(buffer, n);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    return std::ferror(file) == 0 ? read_outcome::whole : read_outcome::failed;
}

problem_text read_problem(read_outcome read, const std::string &name) {
    switch (read) {
        case read_outcome::whole:
            return {};
        case read_outcome::too_long:
            return name + " is longer than " + std::to_string(MAX_INPUT_BYTES >> 20) +
                   " MiB, the most velto reads; split it";
        case read_outcome::failed:
            break;
    }
    return system_error("cannot read", name);
}

// All of path, or of standard input for from_stdin.
problem_text read_all(const std::string &path, bool from_stdin, std::string &out) {
    if (from_stdin) {
        return read_problem(read_stream(stdin, out), "standard input");
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        return system_error("cannot read", path);
    }
    return read_problem(read_stream(file.get(), out), path);
}

}  // namespace

problem_text input_text(const command_options &o, std::string &text) {
    if (!o.text_from_stdin && o.text_file.empty()) {
        text = o.text;
        return {};
    }
    const std::string name = o.text_from_stdin ? std::string("standard input") : o.text_file;
    if (problem_text p = read_all(o.text_file, o.text_from_stdin, text); !p.empty()) {
        return p;
    }
    // UTF-16 puts a zero byte in every ASCII character: "Hi" in little-endian order is 48 00 69
    // 00, so the NUL is found at offset 1.
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        return name + " holds a NUL byte at offset " + std::to_string(nul) + " (velto reads UTF-8, not UTF-16)";
    }
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.erase(0, 3);
    }
    return {};
}

problem_text input_words(const command_options &o, const char *action, std::string &text) {
    if (problem_text p = input_text(o, text); !p.empty()) {
        return p;
    }
    // An empty text has no such character either, so it counts as blank too.
    return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos ? std::string("empty text: nothing to ") + action
                                                                      : problem_text();
}

// Blank lines are kept, so that a line's place in the file can be told from its index. "a\n\nb\n"
// adds "a", "" and "b": the final newline makes no extra line.
problem_text read_lines(const std::string &path, std::vector<std::string> &lines) {
    std::string all;
    if (problem_text p = read_all(path, path == "-", all); !p.empty()) {
        return p;
    }
    for (size_t pos = 0; pos < all.size();) {
        size_t eol = all.find('\n', pos);
        if (eol == std::string::npos) {
            eol = all.size();
        }
        lines.push_back(all.substr(pos, eol - pos));
        pos = eol + 1;
    }
    return {};
}

}  // namespace velto_cli
