// Text, bytes and files for tests: a piece repeated, a little-endian number
// read from bytes, a whole file read, bytes written to a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velto_test {

inline std::string repeat(const std::string &piece, int times) {
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(times > 0 ? times : 0));
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

inline uint32_t le32(const std::string &bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// The bytes of a file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes bytes as the whole file; a file that cannot be written fails the test.
inline void write_file(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    ASSERT_TRUE(out) << "cannot create " << path;
    out << bytes;
    out.close();
    ASSERT_TRUE(out) << "cannot write " << path;
}

}  // namespace velto_test
