// Writing a file whole or not at all: a reader of the path sees either the
// file that was there before or the complete new one, never a part.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>

namespace velto {

// A regular file (or a path that does not exist yet) is written to a new
// temporary file in the same directory, created with O_EXCL and the mode a
// plain creat would give it (an existing file's permission bits are kept),
// and renamed over the path by commit. A symbolic link is followed: its
// target is replaced and the link stays. Anything else that exists at the
// path (a device, a FIFO, /dev/stdout) is written directly, as is a path
// whose directory admits no new file. A replaced file is a new file: it
// belongs to the writer, and other hard links to the old one keep the old
// contents.
//
// commit flushes the file to disk (fsync) before the rename, so the rename
// never publishes data the disk does not hold; the directory is not synced,
// so after a crash the path may still name the old file, which is whole.
// A writer of many files may commit them unflushed and sync their file
// system once after the last (syncfs): until then a crash may leave any of
// them, old or new, whole but empty or short of its last writes.
//
// Every failure returns false with errno set and leaves no temporary file;
// a writer that is neither committed nor abandoned is abandoned when it is
// destroyed. Not copyable; one writer per thread.
class atomic_file {
public:
    atomic_file() = default;
    atomic_file(const atomic_file &) = delete;
    atomic_file &operator=(const atomic_file &) = delete;
    ~atomic_file() { abandon(); }

    // Opens the writer for path. Fails as creating the file would (EACCES for
    // an existing file the caller may not write, ENOENT for a missing
    // directory, ...).
    bool open(const char *path);

    // Appends size bytes, retrying short writes and interruptions.
    bool write(const void *data, size_t size);

    // Writes size bytes at offset without moving the append position, for
    // patching a header once the length is known. Fails (ESPIPE) on a
    // destination that cannot seek, such as a pipe.
    bool write_at(off_t offset, const void *data, size_t size);

    // Completes the file: flush (unless flush_to_disk is false), close and,
    // for a temporary file, rename it over the path. On failure the
    // temporary file is removed.
    bool commit(bool flush_to_disk = true);

    // Drops what was written: the temporary file is removed; a direct
    // destination is closed, and removed only when it is a regular file that
    // this writer created or truncated and that still stands at the path.
    void abandon();

    // Whether writes go straight to the destination (no rename at commit).
    bool direct() const { return temporary_[0] == '\0'; }

    // The temporary file being written, or null when direct: a signal
    // handler may unlink it (unlink is async-signal-safe) before the process
    // ends.
    const char *temporary_path() const { return direct() ? nullptr : temporary_; }

private:
    bool open_direct(const char *path);

    int fd_ = -1;
    char target_[PATH_MAX] = {};     // the path the file ends up at, links followed
    char temporary_[PATH_MAX] = {};  // empty when direct
    // For a direct regular file: its identity, so that abandon never removes
    // something that took its place.
    dev_t direct_device_ = 0;
    ino_t direct_inode_ = 0;
    bool direct_regular_ = false;
};

// The file a writer opened on path replaces: path with its symbolic links
// followed (the last may dangle). False, with errno, where they cannot be.
bool written_path(const char *path, char (&out)[PATH_MAX]);

// Removes the temporary files a writer in process pid left for path (one
// killed before it could commit or abandon); its name carries the pid. Call
// it before that process is reaped, while no other can take its pid.
void remove_temporaries_of(const char *path, pid_t pid);

}  // namespace velto
