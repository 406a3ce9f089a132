// Descriptors 0, 1 and 2 held by the process from its first instruction on.
//
// A process started with any of them closed hands the lowest free number to
// the next descriptor it opens: a listening socket or a peer's connection
// would become "standard output", and the log lines written there would go
// to the peer. Opening /dev/null on the closed ones first keeps those
// numbers away from everything else.
#ifndef COMMON_STANDARD_DESCRIPTORS_H_
#define COMMON_STANDARD_DESCRIPTORS_H_

namespace common {

// Opens /dev/null for reading and writing on each of descriptors 0, 1 and 2
// that is closed, leaving open ones alone; where /dev/null cannot be opened
// (an image without /dev), the root folder is opened read-only in its place,
// so that the number is taken and writes to it fail. To be called first in
// main, before any other descriptor is opened and before other threads run.
// False when a closed descriptor could not be taken at all.
bool OpenClosedStandardDescriptors();

}  // namespace common

#endif  // COMMON_STANDARD_DESCRIPTORS_H_
