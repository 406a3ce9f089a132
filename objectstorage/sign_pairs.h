// The encoding and the name/value collections from which the object store's
// request signature is built.
#ifndef OBJECTSTORAGE_SIGN_PAIRS_H_
#define OBJECTSTORAGE_SIGN_PAIRS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace objectstorage {

// Every byte stays as it is when it is A-Z, a-z, 0-9, "-", ".", "_" or "~";
// every other byte becomes "%" and two upper-case hexadecimal digits.
std::string SignEncode(std::string_view text);

// A multimap from encoded, lower-cased names to the raw values added under
// them: the header part or the parameter part of one signature.
class SignPairs {
 public:
  // Adds `value` under the key SignEncode(name) lower-cased as a whole, so
  // that the escapes of a name read "%2a", not "%2A".
  void Add(std::string_view name, std::string_view value);

  // "key=value&key=value": keys in ascending byte order; under each key its
  // raw values in ascending byte order (sorted before encoding), each written
  // SignEncode(value) with its letter case kept. Empty when nothing was added.
  std::string PairsText() const;

  // Every key once per value, in ascending byte order, joined by ";".
  std::string ListText() const;

  bool empty() const { return values_.empty(); }

 private:
  // std::string orders bytes as unsigned values, which is the order wanted.
  std::map<std::string, std::vector<std::string>> values_;
};

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_SIGN_PAIRS_H_
