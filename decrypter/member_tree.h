// An archive's members as the folders a user opens one at a time: the
// window lists a folder's entries a page at a time instead of every member
// in one message. A member's path is split at '/', its empty and "."
// parts dropped (so "./etc/" and "etc" are one folder); a folder that only
// its members' paths name is an entry without a member. Two members of one
// path are one entry, the later member's.
//
// Entries are listed folders first, then by name (byte order, which is the
// order of code points for UTF-8). Memory: one node per distinct path, its
// name and its children's numbers. Built once, then only read: any number
// of threads may list at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decrypter/contents.h"
#include "decrypter/error.h"

namespace orvane {

inline constexpr std::string_view kTreeNoSuchFolder = "no such folder in the result: ";

class MemberTree {
 public:
  struct Entry {
    std::string name;     // the last part of its path
    std::string path;     // its parts joined by '/', the key of list()
    int64_t member = -1;  // index into the members, -1 for a folder only named
    bool folder = false;  // a directory member, or named as one by others
    size_t children = 0;  // entries inside, for a folder
  };
  struct Page {
    std::vector<Entry> entries;
    size_t total = 0;  // the folder's entries, all of them
  };

  explicit MemberTree(const std::vector<Member>& members);

  // Up to `count` entries of the folder at `folder` ("" for the top level)
  // from entry `first`. Fails with kTreeNoSuchFolder and the path.
  Result<Page> list(std::string_view folder, size_t first, size_t count) const;

 private:
  struct Node {
    std::string name;
    int64_t member = -1;
    bool folder = false;
    uint32_t parent = 0;
    std::vector<uint32_t> children;  // sorted once built
  };
  std::string pathOf(uint32_t node) const;

  std::vector<Node> nodes_;                            // nodes_[0] is the top level
  std::unordered_map<std::string, uint32_t> folders_;  // folder path -> node
};

}  // namespace orvane
