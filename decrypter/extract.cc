#include "decrypter/extract.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "decrypter/contents.h"
#include "decrypter/job.h"
#include "decrypter/platform/file.h"
#include "decrypter/platform/output.h"
#include "decrypter/platform/paths.h"
#include "decrypter/platform/temp.h"

namespace orvane {
namespace {

// Why a member is left out, as onSkipped gets it.
constexpr std::string_view kLinkLeaves = "its link target leads outside the folder";
constexpr std::string_view kHardLinkNoFile = "its link target is no file extracted before it";
constexpr std::string_view kUnderLink = "it lies beyond the symbolic link ";
constexpr std::string_view kUnderFile = "it lies below the file ";
constexpr std::string_view kFolderInTheWay = "a folder of that name holds other members";
constexpr std::string_view kNamesTheFolder = "it names the folder itself";
constexpr std::string_view kNoSymlinks = "symbolic links are not made on this system";
constexpr std::string_view kEmptyTarget = "its link target is empty";

constexpr size_t kChunk = 256 * 1024;
// Links followed while resolving one link's target, as a system does.
constexpr int kMaxLinkHops = 40;

// Member paths are split at '/' and, where it separates, at the system's
// own separator; they are joined with the latter.
const char kSep = static_cast<char>(std::filesystem::path::preferred_separator);

std::vector<std::string> componentsOf(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end], kSep)) ++end;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) path += kSep;
    path += parts[i];
  }
  return path;
}

bool isAbsolute(std::string_view path) {
  return volumeLength(path, kSep) > 0 || (!path.empty() && isSeparator(path[0], kSep));
}

// A stored path made relative to the folder: nullopt when it climbs out.
std::optional<std::string> insidePath(std::string_view path) {
  std::string clean = cleanPath(path, kSep);
  if (clean == ".." || clean.starts_with(std::string("..") + kSep)) return std::nullopt;
  return clean;
}

std::string skipReasonOf(char typeflag) {
  switch (typeflag) {
    case '3': return "a character device is not extracted";
    case '4': return "a block device is not extracted";
    case '6': return "a FIFO is not extracted";
    default: return fmt::format("an entry of type '{}' is not extracted", oneLine(std::string(1, typeflag)));
  }
}

// What the unpacker made at a path of the folder.
struct Node {
  enum Kind { kDirectory, kFile, kLink } kind = kDirectory;
  bool stated = false;  // a directory that a member of its own describes
  int64_t mode = 0;
  int64_t mtime = 0;
  size_t link = 0;  // for kLink, its index in Unpacker::links_
};

// A symbolic link: made only once every file is written, so that nothing is
// ever written through one, and only when its target, followed through the
// links to be made, stays inside the folder.
struct PendingLink {
  std::string path;    // relative to the folder
  std::string stored;  // the member's path as stored
  std::string target;
  int64_t mtime = 0;
  bool dropped = false;  // replaced by a later member
};

// The folders along one path below the root, each opened from the one
// above it (never through a link): members in the same folder, or one
// below the last, cost no walk at all. The deepest kHeld of them stay
// open. A folder above those is opened again when the path is cut back to
// it: by climbing from the nearest open one below it where that is the
// shorter way, else by walking down from the root.
class FolderPath {
 public:
  static constexpr size_t kHeld = 64;

  explicit FolderPath(Dir root) : root_(std::move(root)) {}

  // Drops what lies below the first `count` components of `parts` and
  // below the longest start they share with the path held.
  Error cut(const std::vector<std::string>& parts, size_t count) {
    size_t keep = 0;
    while (keep < names_.size() && keep < count && names_[keep] == parts[keep]) ++keep;
    size_t open = keep;
    while (open < names_.size() && !dirs_[open].isOpen()) ++open;
    const size_t top = keep > kHeld ? keep - kHeld : 0;
    if (keep > 0 && !dirs_[keep - 1].isOpen() && open < names_.size() && open - top <= keep) {
      for (size_t i = open; i-- > top;) {
        TRY_ASSIGN(dirs_[i], dirs_[i + 1].openParent());
      }
    }
    names_.resize(keep);
    dirs_.resize(keep);
    return {};
  }
  size_t depth() const { return names_.size(); }
  // The deepest folder held, opened again where it was closed.
  Result<const Dir*> last() {
    if (names_.empty()) return &root_;
    if (!dirs_.back().isOpen()) {
      size_t open = names_.size();
      while (open > 0 && !dirs_[open - 1].isOpen()) --open;
      for (size_t i = open; i < names_.size(); ++i) {
        TRY_ASSIGN(dirs_[i], (i == 0 ? root_ : dirs_[i - 1]).openDir(names_[i]));
        closeAbove(i);
      }
    }
    return &dirs_.back();
  }
  // Adds the folder `name`, `dir`, below the deepest.
  void push(const std::string& name, Dir dir) {
    names_.push_back(name);
    dirs_.push_back(std::move(dir));
    closeAbove(dirs_.size() - 1);
  }

 private:
  // Closes the folder kHeld above the one at `index`.
  void closeAbove(size_t index) {
    if (index >= kHeld) dirs_[index - kHeld] = Dir();
  }

  Dir root_;
  std::vector<std::string> names_;
  std::vector<Dir> dirs_;
};

// Walks an archive's members into the folder `root`.
class Unpacker {
 public:
  Unpacker(ContentsReader& reader, std::string root, std::string shownDir, const ExtractOptions& options)
      : reader_(reader), root_(std::move(root)), shownDir_(std::move(shownDir)), options_(options) {}

  Error run();
  int64_t skipped() const { return skipped_; }

 private:
  Error unpack(const Member& member);
  Error unpackFile(const Member& member, const Dir& parent, const std::string& name, const std::string& rel);
  Error writeContent(File& file, const Member& member);
  Error checkRoom(const Member& member, int64_t bytes);
  // The folder that holds the member of path `parts`, made where missing;
  // nullptr when the member is skipped.
  Result<const Dir*> makeParents(const Member& member, const std::vector<std::string>& parts);
  // The folder of the first `count` components of `parts`, which exists.
  Result<const Dir*> enter(const std::vector<std::string>& parts, size_t count);
  // Clears `name` in `parent` (the path `rel`) for a new member; false
  // when it is skipped.
  Result<bool> clearSlot(const Member& member, const Dir& parent, const std::string& name, const std::string& rel,
                         bool forDirectory);
  void forget(const std::string& rel);
  Error makeLinks();
  std::optional<std::vector<std::string>> resolve(const PendingLink& link, int& hops) const;
  Error finishDirectories();
  void skip(const std::string& stored, std::string_view why) {
    ++skipped_;
    if (options_.onSkipped) options_.onSkipped(stored, std::string(why));
  }

  ContentsReader& reader_;
  const std::string root_;
  const std::string shownDir_;
  const ExtractOptions& options_;
  const unsigned keepMask_ = fs::isSuperuser() ? 0777 : fs::creationModeMask();
  std::optional<FolderPath> folders_;
  std::map<std::string, Node> nodes_;
  std::vector<PendingLink> links_;
  std::optional<Node> rootNode_;
  int64_t free_ = -1;
  int64_t written_ = 0;  // bytes written since free_ was measured
  int64_t skipped_ = 0;
  std::vector<std::byte> buffer_ = std::vector<std::byte>(kChunk);
};

Error Unpacker::run() {
  TRY_ASSIGN(free_, fs::freeSpace(root_));
  TRY_ASSIGN(Dir root, Dir::open(root_));
  folders_.emplace(std::move(root));
  for (;;) {
    TRY(checkCancelled());
    TRY_ASSIGN(std::optional<Member> member, reader_.next());
    if (!member) break;
    TRY(unpack(*member));
  }
  TRY(makeLinks());
  return finishDirectories();
}

Error Unpacker::unpack(const Member& member) {
  const std::string shown = oneLine(member.path);
  if (isAbsolute(member.path)) {
    return Error::make(fmt::format("member {} has an absolute path; nothing was extracted", shown));
  }
  std::optional<std::string> inside = insidePath(member.path);
  if (!inside) return Error::make(fmt::format("member {} leaves the folder; nothing was extracted", shown));
  const std::string& rel = *inside;
  if (member.kind == MemberKind::kOther) {
    skip(member.path, skipReasonOf(member.typeflag));
    return {};
  }
  if (rel == ".") {
    if (member.kind == MemberKind::kDirectory) {
      rootNode_ = Node{Node::kDirectory, true, member.mode, member.mtime};
    } else {
      skip(member.path, kNamesTheFolder);
    }
    return {};
  }
  if (member.kind == MemberKind::kSymlink && !fs::symlinksSupported()) {
    skip(member.path, kNoSymlinks);
    return {};
  }
  std::optional<std::string> linkTarget;
  if (member.kind == MemberKind::kHardLink) {
    // A hard link names a path of the archive: one of the files made
    // before it, never anything outside.
    linkTarget = isAbsolute(member.target) ? std::nullopt : insidePath(member.target);
    auto found = linkTarget ? nodes_.find(*linkTarget) : nodes_.end();
    if (found == nodes_.end() || found->second.kind != Node::kFile || *linkTarget == rel) {
      skip(member.path, kHardLinkNoFile);
      return {};
    }
  }
  const std::vector<std::string> parts = componentsOf(rel);
  const std::string& name = parts.back();
  TRY_ASSIGN(const Dir* parent, makeParents(member, parts));
  if (parent == nullptr) return {};
  const bool directory = member.kind == MemberKind::kDirectory;
  TRY_ASSIGN(const bool cleared, clearSlot(member, *parent, name, rel, directory));
  if (!cleared) return {};
  switch (member.kind) {
    case MemberKind::kDirectory: {
      TRY_ASSIGN(const fs::EntryKind kind, parent->kindOf(name));
      if (kind == fs::EntryKind::kNone) TRY(parent->makeDir(name, 0700));
      nodes_[rel] = Node{Node::kDirectory, true, member.mode, member.mtime};
      return {};
    }
    case MemberKind::kFile: return unpackFile(member, *parent, name, rel);
    case MemberKind::kHardLink: {
      // The file linked to lies elsewhere in the tree: its folder is
      // opened apart from the path held, walking down from the root.
      const std::vector<std::string> from = componentsOf(*linkTarget);
      TRY_ASSIGN(Dir root, Dir::open(root_));
      Dir fromDir = std::move(root);
      for (size_t i = 0; i + 1 < from.size(); ++i) {
        TRY_ASSIGN(fromDir, fromDir.openDir(from[i]));
      }
      TRY(parent->makeHardLink(fromDir, from.back(), name));
      nodes_[rel] = Node{Node::kFile};
      return {};
    }
    case MemberKind::kSymlink:
      links_.push_back({rel, member.path, member.target, member.mtime});
      nodes_[rel] = Node{Node::kLink, false, 0, 0, links_.size() - 1};
      return {};
    case MemberKind::kOther: break;
  }
  return {};
}

Result<const Dir*> Unpacker::makeParents(const Member& member, const std::vector<std::string>& parts) {
  FolderPath& folders = *folders_;
  TRY(folders.cut(parts, parts.size() - 1));
  while (folders.depth() < parts.size() - 1) {
    const std::string& name = parts[folders.depth()];
    const std::string parent = joined(parts, folders.depth() + 1);
    auto known = nodes_.find(parent);
    if (known != nodes_.end() && known->second.kind == Node::kLink) {
      skip(member.path, std::string(kUnderLink) + oneLine(parent));
      return nullptr;
    }
    // What is on disk decides, whatever the record says: a file system
    // that folds case or normalises names may have joined two paths.
    TRY_ASSIGN(const Dir* above, folders.last());
    TRY_ASSIGN(const fs::EntryKind kind, above->kindOf(name));
    if (kind == fs::EntryKind::kNone) {
      TRY(above->makeDir(name, 0700));
      nodes_[parent] = Node{Node::kDirectory};
    } else if (kind != fs::EntryKind::kDirectory) {
      skip(member.path, std::string(kind == fs::EntryKind::kLink ? kUnderLink : kUnderFile) + oneLine(parent));
      return nullptr;
    }
    TRY_ASSIGN(Dir dir, above->openDir(name));
    folders.push(name, std::move(dir));
  }
  return folders.last();
}

Result<const Dir*> Unpacker::enter(const std::vector<std::string>& parts, size_t count) {
  FolderPath& folders = *folders_;
  TRY(folders.cut(parts, count));
  while (folders.depth() < count) {
    TRY_ASSIGN(const Dir* above, folders.last());
    TRY_ASSIGN(Dir dir, above->openDir(parts[folders.depth()]));
    folders.push(parts[folders.depth()], std::move(dir));
  }
  return folders.last();
}

// A later member of a path replaces an earlier one, as tar does: a file or
// link goes; a folder stays for a folder and goes, when empty, for anything
// else.
Result<bool> Unpacker::clearSlot(const Member& member, const Dir& parent, const std::string& name,
                                 const std::string& rel, bool forDirectory) {
  auto known = nodes_.find(rel);
  if (known != nodes_.end() && known->second.kind == Node::kLink) {
    links_[known->second.link].dropped = true;
    nodes_.erase(known);
  }
  TRY_ASSIGN(const fs::EntryKind kind, parent.kindOf(name));
  if (kind == fs::EntryKind::kNone || (kind == fs::EntryKind::kDirectory && forDirectory)) return true;
  if (kind != fs::EntryKind::kDirectory) {
    TRY(parent.remove(name));
  } else if (parent.removeDir(name)) {
    skip(member.path, kFolderInTheWay);
    return false;
  }
  forget(rel);
  return true;
}

// Drops the records of `rel` and of what was below it.
void Unpacker::forget(const std::string& rel) {
  auto it = nodes_.lower_bound(rel);
  while (it != nodes_.end() && it->first.starts_with(rel) &&
         (it->first.size() == rel.size() || it->first[rel.size()] == kSep)) {
    if (it->second.kind == Node::kLink) links_[it->second.link].dropped = true;
    it = nodes_.erase(it);
  }
}

Error Unpacker::checkRoom(const Member& member, int64_t bytes) {
  if (bytes <= free_ - written_) return {};
  TRY_ASSIGN(free_, fs::freeSpace(root_));
  written_ = 0;
  if (bytes <= free_) return {};
  return Error::noSpace(
      fmt::format("No room in {} for {} ({} bytes, {} free)", shownDir_, oneLine(member.path), bytes, free_));
}

Error Unpacker::unpackFile(const Member& member, const Dir& parent, const std::string& name, const std::string& rel) {
  const TarHeader& header = reader_.header();
  TRY(checkRoom(member, header.size));
  TRY_ASSIGN(File file, parent.createFile(name, 0600));
  TRY(writeContent(file, member));
  TRY(file.close());
  written_ += header.size;
  TRY(parent.setMode(name, static_cast<unsigned>(member.mode) & keepMask_));
  TRY(parent.setTimes(name, member.mtime));
  nodes_[rel] = Node{Node::kFile};
  return {};
}

// The stored bytes, run after run for a sparse file, whose holes are left
// unwritten.
Error Unpacker::writeContent(File& file, const Member& member) {
  const TarHeader& header = reader_.header();
  std::vector<SparseRun> runs = header.sparse ? header.sparseMap : std::vector<SparseRun>{{0, header.size}};
  if (header.sparse) file.allowHoles();
  for (const SparseRun& run : runs) {
    if (header.sparse) TRY(file.seek(run.offset, Whence::kSet));
    for (int64_t left = run.length; left > 0;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer_.size())));
      TRY_ASSIGN(const size_t n, reader_.read(Bytes(buffer_.data(), want)));
      if (n == 0) return Error::make(fmt::format("member {} ends early", oneLine(member.path)));
      TRY(file.write(ConstBytes(buffer_.data(), n)));
      left -= static_cast<int64_t>(n);
    }
  }
  if (header.sparse) TRY(file.setSize(header.realSize));
  return {};
}

// Where a link's target leads, as components below the folder, following
// the links still to be made; nullopt when it leads outside (or loops).
// Only links that stay inside are made, and a path through any other
// leads nowhere, so what is checked here is what the system will follow.
std::optional<std::vector<std::string>> Unpacker::resolve(const PendingLink& link, int& hops) const {
  if (isAbsolute(link.target) || ++hops > kMaxLinkHops) return std::nullopt;
  std::vector<std::string> at = componentsOf(link.path);
  at.pop_back();
  for (const std::string& part : componentsOf(link.target)) {
    if (part == ".") continue;
    if (part == "..") {
      if (at.empty()) return std::nullopt;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    auto known = nodes_.find(joined(at, at.size()));
    if (known != nodes_.end() && known->second.kind == Node::kLink) {
      auto next = resolve(links_[known->second.link], hops);
      if (!next) return std::nullopt;
      at = std::move(*next);
    }
  }
  return at;
}

Error Unpacker::makeLinks() {
  for (const PendingLink& link : links_) {
    if (link.dropped) continue;
    if (link.target.empty()) {
      skip(link.stored, kEmptyTarget);
      continue;
    }
    int hops = 0;
    if (!resolve(link, hops)) {
      skip(link.stored, kLinkLeaves);
      continue;
    }
    TRY(checkCancelled());
    const std::vector<std::string> parts = componentsOf(link.path);
    TRY_ASSIGN(const Dir* parent, enter(parts, parts.size() - 1));
    TRY(parent->makeSymlink(link.target, parts.back()));
    // A link's own time, where the system lets one set it.
    (void)parent->setTimes(parts.back(), link.mtime);
  }
  return {};
}

// Folders get their modes and times last, each after every folder below
// it (the records in reverse order, where a folder's path is a prefix of
// all below it): writing into a folder changes its time, and a folder
// without write or search permission could not be worked in.
Error Unpacker::finishDirectories() {
  const unsigned plainMode = 0777 & fs::creationModeMask();
  auto modeOf = [&](const Node& node) {
    return node.stated ? static_cast<unsigned>(node.mode) & keepMask_ : plainMode;
  };
  for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
    const Node& node = it->second;
    if (node.kind != Node::kDirectory) continue;
    const std::vector<std::string> parts = componentsOf(it->first);
    TRY_ASSIGN(const Dir* parent, enter(parts, parts.size() - 1));
    TRY(parent->setMode(parts.back(), modeOf(node)));
    if (node.stated) TRY(parent->setTimes(parts.back(), node.mtime));
  }
  folders_.reset();
  const Node root = rootNode_.value_or(Node{});
  TRY(fs::setMode(root_, modeOf(root)));
  if (root.stated) TRY(fs::setTimes(root_, root.mtime));
  return {};
}

Error targetExists(const std::string& target) {
  return Error::exists(oneLine(target) + " exists; use --force to replace it");
}

Error refuseExisting(const std::string& target, bool force) {
  if (force) return {};
  TRY_ASSIGN(const fs::EntryKind kind, fs::entryKind(target));
  return kind == fs::EntryKind::kNone ? Error() : targetExists(target);
}

// Puts the new item in place of the old one at `target` by `place`: the
// old one is moved aside (".NAME.old" and nine digits) first and removed
// only once the new one is in place; on failure it is moved back. An old
// tree that cannot be removed whole (an immutable file, a folder of
// another user's, a mount inside it) fails the call, naming what is left.
template <typename Place>
Error replaceAt(const std::string& target, fs::EntryKind oldKind, Place place) {
  const PathParts parts = splitPath(target);
  const std::string aside =
      joinPath(parts.dir.empty() ? "." : parts.dir, besideName(parts.base, ".old", kTempSuffixLength) + randomSuffix());
  TRY(fs::renameNoReplace(target, aside));
  if (Error placed = place()) {
    (void)fs::renameNoReplace(aside, target);
    return placed;
  }
  Error removed = oldKind == fs::EntryKind::kDirectory ? fs::removeAll(aside) : fs::remove(aside);
  if (!removed) return {};
  return Error::make(fmt::format("{} was replaced, but what it held before could not be removed whole and is left "
                                 "in {} ({})",
                                 oneLine(target), oneLine(aside), removed.text()),
                     removed.sysCode());
}

// Moves the folder made at `made` to `target`, never over something that
// is there unless `force`.
Error placeFolder(const std::string& made, const std::string& target, bool force) {
  Error err = fs::renameNoReplace(made, target);
  if (!err.is(ErrorKind::kExists)) return err;
  if (!force) return targetExists(target);
  TRY_ASSIGN(const fs::EntryKind oldKind, fs::entryKind(target));
  return replaceAt(target, oldKind, [&] { return fs::renameNoReplace(made, target); });
}

// A result that is no archive: its content (decompressed) as one file. It
// replaces a file in one step; a folder of its name is moved aside first.
Error writeSingleFile(ContentsReader& reader, const std::string& target, bool force) {
  TRY_ASSIGN(PendingOutput output, PendingOutput::create(target));
  FileWriter writer(output.file());
  TRY_ASSIGN(const int64_t copied, copyStream(reader, writer));
  (void)copied;
  TRY_ASSIGN(const fs::EntryKind kind, fs::entryKind(target));
  if (kind == fs::EntryKind::kNone) return output.commit();
  if (!force) return targetExists(target);
  if (kind != fs::EntryKind::kDirectory) return output.commit();
  return replaceAt(target, kind, [&] { return output.commit(); });
}

}  // namespace

std::string extractName(const std::string& inputPath) {
  const std::string base = splitPath(inputPath).base;
  if (base.empty() || base == "." || base == "..") return "unpacked";
  std::string name = base;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  for (std::string_view ext : {".tar.gz", ".tgz", ".tar", ".gz"}) {
    if (name.ends_with(ext)) {
      name.resize(name.size() - ext.size());
      break;
    }
  }
  if (name.empty() || name == "." || name == "..") return base;
  return name;
}

Result<Extracted> extractResult(const std::string& resultPath, const std::string& target,
                                const ExtractOptions& options) {
  TRY(refuseExisting(target, options.force));
  TRY_ASSIGN(File input, File::openRead(resultPath));
  TRY_ASSIGN(const int64_t total, input.size());
  FileReader raw(input);
  JobReader counted(raw, total);
  TRY_ASSIGN(std::unique_ptr<ContentsReader> reader, ContentsReader::open(counted));
  Extracted extracted;
  extracted.path = target;
  if (reader->shape().form != ResultForm::kArchive) {
    extracted.folder = false;
    TRY(writeSingleFile(*reader, target, options.force));
    return extracted;
  }
  const PathParts parts = splitPath(target);
  const std::string dir = parts.dir.empty() ? "." : parts.dir;
  TRY_ASSIGN(TempDir temp, TempDir::create(dir, besideName(parts.base, ".part", kTempSuffixLength)));
  Unpacker unpacker(*reader, temp.path(), oneLine(dir), options);
  TRY(unpacker.run());
  TRY(placeFolder(temp.path(), target, options.force));
  temp.release();
  (void)fs::syncDir(parts.dir);
  extracted.skipped = unpacker.skipped();
  return extracted;
}

}  // namespace orvane
