// Fixed settings of the object storage client: the storage host-name
// suffixes and the User-Agent it sends.
#ifndef OBJECTSTORAGE_SETTINGS_H_
#define OBJECTSTORAGE_SETTINGS_H_

#include <string_view>

namespace objectstorage {

// Suffix of the public storage endpoints; the rule's bucket addresses lie in it.
inline constexpr char kPrimaryStorageDomain[] = "myqcloud.com";
// Second suffix under which the object store serves the same buckets.
inline constexpr char kAlternateStorageDomain[] = "tencentcos.cn";
// Global acceleration endpoints; a suffix of the primary storage domain.
inline constexpr char kAccelerationDomain[] = "cos.accelerate.myqcloud.com";

// Product token of this client: "bucket-encryption-rule-storage/" and the
// build's version. A function because only the library knows the version.
std::string_view DefaultUserAgent();

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_SETTINGS_H_
