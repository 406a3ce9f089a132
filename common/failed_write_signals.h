// The signals of failed writes, ignored from the process's first
// instruction on.
//
// A write to a pipe or socket that nobody reads any more raises SIGPIPE, and
// a write past the file-size limit (RLIMIT_FSIZE) raises SIGXFSZ; by default
// either ends the process. Ignored, the write fails instead (EPIPE, EFBIG)
// and the writer handles the failure: a closed log pipe, a peer that is
// gone or a log file at its size limit never ends the process, not even
// with what is written before the server starts (the RULE_TRACE start-up
// lines, --version's report).
#ifndef COMMON_FAILED_WRITE_SIGNALS_H_
#define COMMON_FAILED_WRITE_SIGNALS_H_

namespace common {

// Ignores SIGPIPE and SIGXFSZ. To be called first in main, before anything
// is written.
void IgnoreFailedWriteSignals();

}  // namespace common

#endif  // COMMON_FAILED_WRITE_SIGNALS_H_
