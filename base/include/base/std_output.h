#pragma once
// Standard output and standard error as the program writes them: every text
// whole and flushed at once, and the first failure of each stream kept, so
// that a run can finish its work and still end by saying that its output
// was lost (a full disk, a reader gone while SIGPIPE is ignored).
//
// Thread-safety: safe to call from any thread; what keeps lines from
// different threads apart is the caller's (the log sink holds its lock).

#include <cstdio>
#include <string_view>

namespace tesmo::std_output {

/// Writes `text` to `stream` and flushes it. Returns 0, or the errno of the
/// write that failed; a failure on standard output or standard error is
/// also kept for first_error(). An empty `text` only flushes.
int write(std::FILE* stream, std::string_view text);

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that the process
/// was started without (`>&-`), so that no file opened later takes its
/// number: log lines would go into it, or a prompt would read from it. A
/// missing standard output or standard error counts as a failed write
/// (EBADF) from the start. Call first thing, before anything is opened.
void hold_missing_streams();

/// The errno of the first write() to `stream` (standard output or standard
/// error) that failed; 0 when none did, and for any other stream.
int first_error(std::FILE* stream);

}  // namespace tesmo::std_output
