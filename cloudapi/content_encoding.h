// Undoing the Content-Encoding of an API reply that the HTTP layer left
// encoded.
#ifndef CLOUDAPI_CONTENT_ENCODING_H_
#define CLOUDAPI_CONTENT_ENCODING_H_

#include "common/http/message.h"
#include "common/status.h"

namespace cloudapi {

// Decodes `reply->body` by its Content-Encoding, compared exactly: none (or
// empty) leaves it; "gzip" is gzip, "deflate" a raw DEFLATE stream; either
// removes the header. Fails, with no API error, for any other encoding
// ("Content-Encoding not support: <value>", fixed as crash records show it,
// grammar and all) and for a gzip header that cannot be read. Damage later
// in the compressed data, and output beyond common::http::kMaxDecodedBodyBytes
// (a compression bomb stops there), is a failed body read: it sets
// `reply->body_error` (unless a read failure is already recorded) and keeps
// what was decoded before it.
common::Status UndoContentEncoding(common::http::HttpReply* reply);

}  // namespace cloudapi

#endif  // CLOUDAPI_CONTENT_ENCODING_H_
