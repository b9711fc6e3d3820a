#include "addin/authaddin.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "addin/backup.h"
#include "addin/json_layout.h"
#include "addin/json_raw.h"
#include "cache/atomic_file.h"
#include "platform/fs.h"

namespace qpd {
namespace {

constexpr std::string_view kNamelist = "namelist";

// An object's members by decoded key, each holding the raw text of its value.
// The map keeps the keys in byte order, the order in which they are written.
using Table = std::map<std::string, std::string_view, std::less<>>;

// The members of an object (or null) value; a later duplicate key wins.
std::optional<Table> table(std::string_view value) {
  std::optional<std::vector<json::Member>> list = json::members(value);
  if (!list) return std::nullopt;
  Table members;
  for (json::Member& m : *list) members.insert_or_assign(std::move(m.key), m.value);
  return members;
}

// The name an entry is cached under: its "name" member when that is a string,
// else the empty text. Nothing when the value is no object (nor null): such a
// member is not an entry and is never removed.
std::optional<std::string> entryName(std::string_view value) {
  std::optional<Table> members = table(value);
  if (!members) return std::nullopt;
  auto name = members->find("name");
  if (name == members->end()) return std::string();
  return json::stringValue(name->second).value_or("");
}

// The keys of "et" joined by ";": first the pieces of the old list that still
// name a member, in their order and once each, then every key not yet listed.
std::string rebuildNamelist(const Table& et) {
  std::string old;
  if (auto it = et.find(kNamelist); it != et.end())
    old = json::stringValue(it->second).value_or("");

  std::vector<std::string_view> keys;
  std::set<std::string_view> listed;
  auto add = [&](std::string_view key) {
    if (listed.insert(key).second) keys.push_back(key);
  };
  std::string_view rest = old;
  while (!rest.empty()) {
    std::string_view piece = rest.substr(0, rest.find(';'));
    rest.remove_prefix(std::min(rest.size(), piece.size() + 1));
    if (!piece.empty() && (piece == kNamelist || et.contains(piece))) add(piece);
  }
  for (const auto& member : et)
    if (member.first != kNamelist) add(member.first);

  std::string joined;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) joined += ';';
    joined += keys[i];
  }
  return joined;
}

std::string objectText(const Table& members, int level) {
  return json::objectText({members.begin(), members.end()}, level);
}

}  // namespace

Error cleanAuthaddin(const std::string& path, const std::set<std::string>& drop) {
  Result<std::string> read = fs::readFile(path);
  if (!read.ok()) return read.err.is(ErrorKind::notFound) ? Error() : read.err;
  const std::string& bytes = read.value;

  // A file of another shape is WPS's business, not ours: leave it untouched.
  if (!json::isJson(bytes)) return {};
  std::optional<Table> top = table(bytes);
  if (!top) return {};
  auto etMember = top->find("et");
  if (etMember == top->end()) return {};
  std::optional<Table> et = table(etMember->second);
  if (!et) return {};

  std::size_t removed = std::erase_if(*et, [&drop](const Table::value_type& member) {
    if (member.first == kNamelist) return false;
    std::optional<std::string> name = entryName(member.second);
    return name && drop.contains(*name);
  });
  if (removed == 0) return {};

  std::string namelist;
  json::appendString(namelist, rebuildNamelist(*et));
  et->insert_or_assign(std::string(kNamelist), namelist);
  std::string etText = objectText(*et, 0);
  etMember->second = etText;
  std::string text = objectText(*top, 0);

  writeBackup(path, bytes);
  return writeFileAtomic(path, text, 0644);
}

}  // namespace qpd
