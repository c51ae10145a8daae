/*
 * Builds a tree of nodes from the members' paths in one pass, then sorts each node's children,
 * folders first and then by name. Nodes live in one vector addressed by index, node 0 being the
 * top level, and each child holds its parent's index. folders_ maps each folder's joined path to
 * its node, so list() finds a folder in one lookup and returns a slice of its sorted children.
 */
#include "decrypter/member_tree.h"

#include <algorithm>

namespace orvane {

MemberTree::MemberTree(const std::vector<Member>& members) {
  nodes_.emplace_back();
  nodes_[0].folder = true;
  folders_.emplace("", 0);
  // Child lookup while building: "parent\0name" -> node.
  std::unordered_map<std::string, uint32_t> named;
  for (size_t index = 0; index < members.size(); ++index) {
    const Member& member = members[index];
    uint32_t node = 0;
    std::string folderPath;
    std::string_view rest = member.path;
    bool any = false;
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      // With no slash left, rest becomes empty and the loop ends: "./etc//a" yields ".", "etc",
      // "", "a", and only "etc" and "a" are kept.
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (part.empty() || part == ".") continue;
      // A part that more parts follow is a folder.
      if (any) {
        nodes_[node].folder = true;
        folders_.emplace(folderPath, node);
        folderPath += '/';
      }
      folderPath += part;
      std::string key = std::to_string(node);
      key += '\0';
      key += part;
      // The new child's index is the size of nodes_ before its push_back; an existing key gives
      // back its node instead.
      auto [at, added] = named.emplace(std::move(key), static_cast<uint32_t>(nodes_.size()));
      if (added) {
        Node child;
        child.name = std::string(part);
        child.parent = node;
        nodes_[node].children.push_back(at->second);
        nodes_.push_back(std::move(child));
      }
      node = at->second;
      any = true;
    }
    // A path of only '/' and '.' parts makes no entry.
    if (!any) continue;
    // A later member of the same path overwrites the index, so that member wins.
    nodes_[node].member = static_cast<int64_t>(index);
    if (member.kind == MemberKind::kDirectory) {
      nodes_[node].folder = true;
      folders_.emplace(folderPath, node);
    }
  }
  for (Node& node : nodes_) {
    std::sort(node.children.begin(), node.children.end(), [this](uint32_t a, uint32_t b) {
      const Node& x = nodes_[a];
      const Node& y = nodes_[b];
      if (x.folder != y.folder) return x.folder;
      return x.name < y.name;
    });
  }
}

std::string MemberTree::pathOf(uint32_t node) const {
  std::vector<uint32_t> up;
  // Walks parents up to node 0, then joins the names from the top down.
  for (; node != 0; node = nodes_[node].parent) up.push_back(node);
  std::string path;
  for (auto it = up.rbegin(); it != up.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += nodes_[*it].name;
  }
  return path;
}

Result<MemberTree::Page> MemberTree::list(std::string_view folder, size_t first, size_t count) const {
  auto found = folders_.find(std::string(folder));
  if (found == folders_.end()) return Error::make(std::string(kTreeNoSuchFolder) + std::string(folder));
  const Node& node = nodes_[found->second];
  Page page;
  page.total = node.children.size();
  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + '/';
  // `i - first < count` stops after count entries; a `first` past the end gives an empty page
  // whose total is still set.
  for (size_t i = first; i < node.children.size() && i - first < count; ++i) {
    const Node& child = nodes_[node.children[i]];
    page.entries.push_back(
        Entry{child.name, prefix + child.name, child.member, child.folder, child.folder ? child.children.size() : 0});
  }
  return page;
}

}  // namespace orvane
