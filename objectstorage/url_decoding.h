// The two decodings that the storage client applies to parts of addresses:
// form rules (query parameters, addresses in error texts) and percent rules
// (paths, which keep "+").
#ifndef OBJECTSTORAGE_URL_DECODING_H_
#define OBJECTSTORAGE_URL_DECODING_H_

#include <optional>
#include <string>
#include <string_view>

namespace objectstorage {

// "+" is a space, "%" and two hexadecimal digits is that byte. nullopt when
// a "%" is not followed by two hexadecimal digits.
std::optional<std::string> FormDecode(std::string_view text);

// As FormDecode, but "+" stays "+".
std::optional<std::string> PathDecode(std::string_view text);

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_URL_DECODING_H_
