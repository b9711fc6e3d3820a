// Readers for the small JSON documents the program receives: version.json,
// filelist.json and the health reply seen by the start-up probe. Member names
// match without regard to case and the last occurrence wins; null leaves a
// value empty; a value of another type is a decode error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qpd {

// The text member `name` of the one JSON value in body (white space around
// it only). A missing member, a null member or a null document give "".
Result<std::string> decodeTextMember(std::string_view body, std::string_view name);

// Like decodeTextMember, but reads only the first JSON value of body and
// ignores whatever follows it. When body ends inside that first value,
// *needMore is set (if given) so a reader of a stream can wait for more.
Result<std::string> decodeFirstTextMember(std::string_view body, std::string_view name,
                                          bool* needMore = nullptr);

// The one JSON array of strings in body; null elements give "", a null
// document an empty list.
Result<std::vector<std::string>> decodeTextList(std::string_view body);

}  // namespace qpd
