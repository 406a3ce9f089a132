// Undoing the Content-Encoding of a reply that the transport left encoded
// (the transport undoes only the gzip it asked for itself). Both cloud
// clients read their replies through it, so that a coding one of them cannot
// read is refused by both alike.
#ifndef COMMON_HTTP_CONTENT_CODING_H_
#define COMMON_HTTP_CONTENT_CODING_H_

#include "common/http/message.h"
#include "common/status.h"

namespace common::http {

// Failure kind of a reply whose coding cannot be undone.
inline constexpr char kContentCodingError[] = "ContentCodingError";

// Decodes `reply->body` by its Content-Encoding, compared exactly: none (or
// empty) leaves it; "gzip" is gzip, "deflate" a raw DEFLATE stream; either
// removes the header. Fails (kind kContentCodingError), leaving the reply as
// it was, for any other coding ("Content-Encoding not support: <value>",
// fixed as the Config client's crash records show it, grammar and all) and
// for a gzip header that cannot be read. Damage later in the compressed
// data, and output beyond kMaxDecodedBodyBytes (a compression bomb stops
// there), is a failed body read: it sets `reply->body_error` (unless a read
// failure is already recorded) and keeps what was decoded before it.
Status UndoContentCoding(HttpReply* reply);

}  // namespace common::http

#endif  // COMMON_HTTP_CONTENT_CODING_H_
