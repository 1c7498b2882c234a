/*
 * Holds drives in memory as trees of nodes, one tree for each drive letter, with a table of open
 * files keyed by handle number. Path calls go through Parse, most of them by way of Locate, whose
 * node and parent together decide which DOS error a failure gives. Open, OpenAlone and Lock enter
 * a node in the table through Hand; calls on a handle look it up with Find until Close takes it
 * out. Tree and table share the nodes, so a write through one handle shows at once to the others
 * and to File.
 */
#include "host/memory_disk.h"

#include <algorithm>
#include <cstring>

#include "host/dos_text.h"

namespace kestrix::host {
namespace {

struct Parsed {
  char drive = 'C';
  std::vector<std::string> names;
};

// A path without a drive is on C:; "C:X" is taken from the root.
Parsed Parse(std::string_view path) {
  DosNames split = SplitDosNames(path);
  Parsed p;
  // Without a drive in the path, the default 'C' stands.
  if (split.start.size() >= 2 && split.start[1] == ':') p.drive = Upper(split.start[0]);
  p.names = std::move(split.names);
  return p;
}

// Walks a copy of a directory's entries, so files made, renamed or deleted during the listing
// neither disturb it nor show up in it.
class MemoryListing : public HostListing {
 public:
  explicit MemoryListing(std::vector<std::pair<std::string, bool>> entries)
      : entries_(std::move(entries)) {}
  bool Next(std::string* name) override {
    if (at_ == entries_.size()) return false;
    *name = entries_[at_++].first;
    return true;
  }
  // Tells of the entry Next gave last: Next has already moved at_ past it, hence the minus one.
  // False before the first Next.
  bool Directory() override { return at_ > 0 && entries_[at_ - 1].second; }

 private:
  std::vector<std::pair<std::string, bool>> entries_;
  std::size_t at_ = 0;
};

}  // namespace

// One file or directory. It does not know its own name, which is only the key in its parent's
// children, so a rename moves the node and keeps its id, its data and its open handles.
struct MemoryDisk::Node {
  bool directory = false;
  bool readOnly = false;
  std::string bytes;
  std::uint64_t id = 0;
  // Taken from the counter ticks_, not from a clock: a later change gets a greater value even
  // within the same instant.
  std::int64_t mtimeNs = 0;
  std::intptr_t lockedBy = -1;  // the handle that holds the run lock
  std::map<std::string, NodePtr> children;  // by the name as stored
};

// An open file keeps its entry's data, also once the name is gone, as on POSIX.
struct MemoryDisk::OpenFile {
  NodePtr node;
  // May lie beyond the end of the data after a Seek; each handle has its own.
  std::size_t pos = 0;
  bool write = false;
};

MemoryDisk::MemoryDisk(bool ignoresCase) : ignoresCase_(ignoresCase) {}

// Defined here, where Node and OpenFile are complete types, because destroying the tables destroys
// objects of both.
MemoryDisk::~MemoryDisk() = default;

// Splits off the start of a path and tells in *used how many characters it took, separators after
// it included: "c:\DB" gives "C:\" and 3, "\DB" gives "\" and 1, "DB" gives an empty root and 0.
std::string MemoryDisk::Root(std::string_view path, std::size_t* used) const {
  std::size_t i = 0;
  std::string root;
  if (path.size() >= 2 && path[1] == ':' && IsLetter(path[0])) {
    root.push_back(Upper(path[0]));
    root += ":\\";
    i = 2;
  } else if (!path.empty() && IsDosSeparator(path[0])) {
    root.push_back('\\');
  }
  while (i < path.size() && IsDosSeparator(path[i])) ++i;
  *used = i;
  return root;
}

// Finds an entry by its exact name first and, on a disk that ignores case, by a scan after that.
// The pointer leads into the directory's map and holds until that entry is erased. *stored gets
// the key as the map has it, which erasing needs: the caller's spelling may differ.
MemoryDisk::NodePtr* MemoryDisk::Child(Node& dir, std::string_view name,
                                       std::string* stored) const {
  auto it = dir.children.find(std::string(name));
  if (it == dir.children.end() && ignoresCase_)
    it = std::find_if(dir.children.begin(), dir.children.end(),
                      [&](const auto& c) { return SameIgnoringCase(c.first, name); });
  if (it == dir.children.end()) return nullptr;
  if (stored) *stored = it->first;
  return &it->second;
}

// A null result with a parent means that only the last name is missing; without one, that a
// directory on the way, or the drive, is. A node without a parent is a drive's root. With C:\A
// present, C:\A\X gives parent A (file not found), while C:\A\B\X first makes A the parent, finds
// no B, and clears the parent at X (path not found).
MemoryDisk::NodePtr MemoryDisk::Locate(std::string_view path, NodePtr* parent,
                                       std::string* name) const {
  Parsed p = Parse(path);
  parent->reset();
  name->clear();
  auto root = drives_.find(p.drive);
  NodePtr at = root == drives_.end() ? nullptr : root->second;
  for (const std::string& n : p.names) {
    if (!at || !at->directory) {
      parent->reset();
      return nullptr;
    }
    *parent = at;
    *name = n;
    NodePtr* child = Child(*at, n, nullptr);
    at = child ? *child : nullptr;
  }
  return at;
}

// Ids only count up, so the id of a deleted file does not return with a new one.
MemoryDisk::NodePtr MemoryDisk::NewNode(bool directory) {
  auto node = std::make_shared<Node>();
  node->directory = directory;
  node->id = ++ids_;
  node->mtimeNs = ++ticks_;
  return node;
}

// Makes whatever is missing along the path, the drive included. An entry already there is kept
// with its kind and its stored spelling.
MemoryDisk::NodePtr MemoryDisk::Make(std::string_view path, bool directory) {
  Parsed p = Parse(path);
  NodePtr& root = drives_[p.drive];
  if (!root) root = NewNode(true);
  NodePtr at = root;
  for (std::size_t i = 0; i < p.names.size(); ++i) {
    const bool last = i + 1 == p.names.size();
    NodePtr* child = Child(*at, p.names[i], nullptr);
    // Every name but the last must be a directory: for C:\DB\A.MSG as a file, DB is made a
    // directory and A.MSG a file.
    if (!child) child = &(at->children[p.names[i]] = NewNode(!last || directory));
    at = *child;
  }
  return at;
}

void MemoryDisk::AddDir(std::string_view path) {
  Make(path, true);
}

// Replaces the data of an existing file, read-only or not; where a directory has the name, nothing
// changes.
void MemoryDisk::AddFile(std::string_view path, std::string bytes) {
  NodePtr node = Make(path, false);
  if (node->directory) return;
  node->bytes = std::move(bytes);
  node->mtimeNs = ++ticks_;
}

void MemoryDisk::SetReadOnly(std::string_view path, bool readOnly) {
  NodePtr parent;
  std::string name;
  if (NodePtr node = Locate(path, &parent, &name)) node->readOnly = readOnly;
}

// Takes away a file, a directory with all it holds, or for a root path the whole drive. Unlike
// Unlink it refuses no directory. Handles open on removed files go on working, since they share
// the nodes.
bool MemoryDisk::Remove(std::string_view path) {
  NodePtr parent;
  std::string name;
  NodePtr node = Locate(path, &parent, &name);
  if (!node) return false;
  if (!parent) return drives_.erase(Parse(path).drive) > 0;
  std::string stored;
  Child(*parent, name, &stored);
  parent->children.erase(stored);
  return true;
}

// Ignores case even on a disk that tells it apart, and then gives the first match in the map's
// order. Null for a directory or a missing file. The pointer is to the live data, so it shows
// later writes and lasts only as long as the node.
const std::string* MemoryDisk::File(std::string_view path) const {
  Parsed p = Parse(path);
  auto root = drives_.find(p.drive);
  if (root == drives_.end()) return nullptr;
  const Node* at = root->second.get();
  for (const std::string& n : p.names) {
    if (!at->directory) return nullptr;
    auto it = std::find_if(at->children.begin(), at->children.end(),
                           [&](const auto& c) { return SameIgnoringCase(c.first, n); });
    if (it == at->children.end()) return nullptr;
    at = it->second.get();
  }
  return at->directory ? nullptr : &at->bytes;
}

std::vector<std::string> MemoryDisk::Names(std::string_view dir) const {
  NodePtr parent;
  std::string name;
  NodePtr node = Locate(dir, &parent, &name);
  std::vector<std::string> names;
  if (node && node->directory)
    for (const auto& c : node->children) names.push_back(c.first);
  return names;
}

// Lists files under the same form of path that Key gives, so the two can be compared; empty
// directories leave no trace.
std::map<std::string, std::string> MemoryDisk::Files() const {
  std::map<std::string, std::string> files;
  struct Walk {
    std::map<std::string, std::string>& files;
    void operator()(const Node& dir, const std::string& key) const {
      for (const auto& [name, child] : dir.children) {
        // The root's key "C:\" already ends in a separator, deeper ones such as "C:\DB" do not.
        std::string k = key + (key.back() == '\\' ? "" : "\\") + UpperText(name);
        if (child->directory)
          (*this)(*child, k);
        else
          files[k] = child->bytes;
      }
    }
  };
  for (const auto& [drive, root] : drives_) Walk{files}(*root, std::string(1, drive) + ":\\");
  return files;
}

std::string MemoryDisk::Key(std::string_view path) {
  Parsed p = Parse(path);
  std::string key(1, p.drive);
  key += ":\\";
  for (std::size_t i = 0; i < p.names.size(); ++i) {
    if (i) key += '\\';
    key += UpperText(p.names[i]);
  }
  return key;
}

bool MemoryDisk::Probe(const std::string& path, bool, EntryKind* kind) {
  NodePtr parent;
  std::string name;
  NodePtr node = Locate(path, &parent, &name);
  if (!node) return false;
  kind->directory = node->directory;
  kind->readOnly = node->readOnly;
  kind->link = false;
  return true;
}

namespace {
template <typename N>
void Fill(const N& node, EntryInfo* info) {
  info->directory = node.directory;
  info->readOnly = node.readOnly;
  info->size = static_cast<std::int64_t>(node.bytes.size());
  info->mtimeNs = node.mtimeNs;
  // All drives report one device, so a file's identity rests on the id alone, which is unique
  // across drives.
  info->device = 1;
  info->inode = node.id;
}
}  // namespace

int MemoryDisk::Stat(const std::string& path, EntryInfo* info) {
  NodePtr parent;
  std::string name;
  NodePtr node = Locate(path, &parent, &name);
  if (!node) return parent ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
  Fill(*node, info);
  return DOS_OK;
}

std::unique_ptr<HostListing> MemoryDisk::List(const std::string& dir) {
  NodePtr parent;
  std::string name;
  NodePtr node = Locate(dir, &parent, &name);
  if (!node || !node->directory) return nullptr;
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& [n, child] : node->children) entries.emplace_back(n, child->directory);
  return std::make_unique<MemoryListing>(std::move(entries));
}

// Moves a node to a new name, replacing a file there but not another directory. All refusals come
// before the first change, so a failed rename leaves the tree as it was.
int MemoryDisk::Rename(const std::string& from, const std::string& to) {
  NodePtr fromParent, toParent;
  std::string fromName, toName;
  NodePtr node = Locate(from, &fromParent, &fromName);
  if (!node) return fromParent ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
  if (!fromParent) return DOS_ACCESS_DENIED;  // a drive's root stays where it is
  NodePtr target = Locate(to, &toParent, &toName);
  // No parent but a target means that `to` is a drive's root.
  if (!toParent) return target ? DOS_ACCESS_DENIED : DOS_PATH_NOT_FOUND;
  if (target && target->directory && target != node) return DOS_ACCESS_DENIED;
  if (node->directory) {
    // Not into itself: no directory on the way to the target may be it.
    Parsed p = Parse(to);
    // The drive is there, since Locate found a parent on it. Each directory is compared before the
    // step down, so the last name itself is not: C:\A to C:\A\B is refused when the walk stands at
    // A, while C:\A to C:\a passes as a change of case.
    Node* at = drives_.at(p.drive).get();
    for (const std::string& n : p.names) {
      if (at == node.get()) return DOS_ACCESS_DENIED;
      NodePtr* child = Child(*at, n, nullptr);
      if (!child) break;
      at = child->get();
    }
  }
  std::string stored;
  Child(*fromParent, fromName, &stored);
  if (target == node && stored == toName) return DOS_OK;
  // Records the move of a file with a copy of its data at this moment, which later writes do not
  // alter. A replaced file is noted only when its data differed; a mere change of case is not
  // recorded.
  if (!node->directory && target != node) {
    const std::string key = Key(to);
    if (target && target->bytes != node->bytes) replaced.push_back(key);
    published.emplace_back(key, node->bytes);
  }
  // `node` keeps the entry alive between this erase and its return under the new name. Erasing
  // first also keeps a change of case from finding its own old entry as the one to replace.
  fromParent->children.erase(stored);
  // The new entry takes the name as given, also where it replaces one of
  // another case.
  std::string old;
  if (Child(*toParent, toName, &old)) toParent->children.erase(old);
  toParent->children[toName] = node;
  return DOS_OK;
}

// Removes the name only; the data lasts until the last handle on it closes.
int MemoryDisk::Unlink(const std::string& path) {
  NodePtr parent;
  std::string name;
  NodePtr node = Locate(path, &parent, &name);
  if (!node) return parent ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
  if (!parent || node->directory) return DOS_ACCESS_DENIED;
  std::string stored;
  Child(*parent, name, &stored);
  parent->children.erase(stored);
  return DOS_OK;
}

int MemoryDisk::SyncDir(const std::string& dir) {
  NodePtr parent;
  std::string name;
  NodePtr node = Locate(dir, &parent, &name);
  return node && node->directory ? DOS_OK : DOS_PATH_NOT_FOUND;
}

// Numbers are not used twice, so a handle kept after its Close is unknown to Find rather than
// another file's.
FileHandle MemoryDisk::Hand(NodePtr node, bool write) {
  FileHandle file;
  file.value = next_++;
  open_[file.value] = std::make_unique<OpenFile>(OpenFile{std::move(node), 0, write});
  return file;
}

MemoryDisk::OpenFile* MemoryDisk::Find(FileHandle file) {
  auto it = open_.find(file.value);
  return it == open_.end() ? nullptr : it->second.get();
}

int MemoryDisk::Open(const std::string& path, OpenMode mode, FileHandle* file) {
  NodePtr parent;
  std::string name;
  NodePtr node = Locate(path, &parent, &name);
  if (!node && !parent) return DOS_PATH_NOT_FOUND;
  if (!node && mode != OpenMode::Create) return DOS_FILE_NOT_FOUND;
  // Comes before the truncation below, so a refused Create leaves the data whole.
  if (node && (node->directory || (node->readOnly && mode != OpenMode::Read)))
    return DOS_ACCESS_DENIED;
  if (mode == OpenMode::Create) {
    if (!node) {
      node = NewNode(false);
      parent->children[name] = node;
    }
    // Empties the existing node instead of putting in a new one: the id stays, and other handles
    // on the file see it empty.
    node->bytes.clear();
    node->mtimeNs = ++ticks_;
  }
  *file = Hand(node, mode != OpenMode::Read);
  return DOS_OK;
}

// Counts the open handles on the node, leaving out the one that holds the run lock. Open does not
// look at what was proven here; a later open succeeds, and StillAlone then reports it.
int MemoryDisk::OpenAlone(const std::string& path, FileHandle* file, bool* proven) {
  *proven = false;
  NodePtr parent;
  std::string name;
  NodePtr node = Locate(path, &parent, &name);
  if (!node) return parent ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
  if (node->directory) return DOS_ACCESS_DENIED;
  for (const auto& [handle, open] : open_)
    if (open->node == node && handle != node->lockedBy) return DOS_SHARING_VIOLATION;
  *file = Hand(node, false);
  *proven = true;
  return DOS_OK;
}

int MemoryDisk::StillAlone(FileHandle file, bool* alone) {
  OpenFile* f = Find(file);
  if (!f) return DOS_DISK_READ_ERROR;
  *alone = true;
  for (const auto& [handle, open] : open_)
    if (open->node == f->node && handle != file.value && handle != f->node->lockedBy) *alone = false;
  return DOS_OK;
}

int MemoryDisk::Lock(const std::string& path, FileHandle* file) {
  NodePtr parent;
  std::string name;
  NodePtr node = Locate(path, &parent, &name);
  if (!node && !parent) return DOS_PATH_NOT_FOUND;
  if (node && node->directory) return DOS_ACCESS_DENIED;
  if (!node) {
    node = NewNode(false);
    parent->children[name] = node;
  }
  // Only another lock stands in the way; ordinary handles on the file do not.
  if (node->lockedBy != -1 && open_.count(node->lockedBy)) return DOS_SHARING_VIOLATION;
  *file = Hand(node, !node->readOnly);
  // Ties the lock to this handle, so that closing it, and no other handle on the file, releases
  // the lock.
  node->lockedBy = file->value;
  return DOS_OK;
}

int MemoryDisk::LockHeld(const std::string& path, bool* held) {
  NodePtr parent;
  std::string name;
  NodePtr node = Locate(path, &parent, &name);
  *held = node && node->lockedBy != -1 && open_.count(node->lockedBy);
  return DOS_OK;
}

int MemoryDisk::Read(FileHandle file, void* buffer, std::size_t n, std::size_t* got) {
  *got = 0;
  OpenFile* f = Find(file);
  if (!f) return DOS_DISK_READ_ERROR;
  const std::string& bytes = f->node->bytes;
  // The test keeps the subtraction from wrapping when the position is past the end. With 10 bytes,
  // position 8 and n 4, it gives 2; the next read gives 0, the end of the file.
  if (f->pos < bytes.size()) *got = std::min(n, bytes.size() - f->pos);
  if (*got) std::memcpy(buffer, bytes.data() + f->pos, *got);
  f->pos += *got;
  return DOS_OK;
}

// This disk does not fill up: a write that succeeds takes all n bytes.
int MemoryDisk::Write(FileHandle file, const void* buffer, std::size_t n, std::size_t* put) {
  *put = 0;
  OpenFile* f = Find(file);
  if (!f || !f->write) return DOS_DISK_WRITE_ERROR;
  std::string& bytes = f->node->bytes;
  // A gap left by a Seek past the end is filled with zeros: 3 bytes, position 5 and n 2 make 7
  // bytes, of which the fourth and fifth are zero.
  if (bytes.size() < f->pos + n) bytes.resize(f->pos + n);
  if (n) std::memcpy(bytes.data() + f->pos, buffer, n);
  f->pos += n;
  f->node->mtimeNs = ++ticks_;
  *put = n;
  return DOS_OK;
}

int MemoryDisk::Seek(FileHandle file, std::int64_t position) {
  OpenFile* f = Find(file);
  if (!f || position < 0) return DOS_DISK_READ_ERROR;
  f->pos = static_cast<std::size_t>(position);
  return DOS_OK;
}

int MemoryDisk::Length(FileHandle file, std::int64_t* length) {
  OpenFile* f = Find(file);
  if (!f) return DOS_DISK_READ_ERROR;
  *length = static_cast<std::int64_t>(f->node->bytes.size());
  return DOS_OK;
}

// Also lengthens, with zeros. No handle's position moves, so one may end up past the new end.
int MemoryDisk::Truncate(FileHandle file, std::int64_t length) {
  OpenFile* f = Find(file);
  if (!f || !f->write || length < 0) return DOS_DISK_WRITE_ERROR;
  f->node->bytes.resize(static_cast<std::size_t>(length));
  f->node->mtimeNs = ++ticks_;
  return DOS_OK;
}

// Accepts a reading handle too, as POSIX does.
int MemoryDisk::Sync(FileHandle file) {
  return Find(file) ? DOS_OK : DOS_DISK_WRITE_ERROR;
}

int MemoryDisk::Info(FileHandle file, EntryInfo* info) {
  OpenFile* f = Find(file);
  if (!f) return DOS_DISK_READ_ERROR;
  Fill(*f->node, info);
  return DOS_OK;
}

int MemoryDisk::Close(FileHandle file) {
  auto it = open_.find(file.value);
  if (it == open_.end()) return DOS_DISK_WRITE_ERROR;  // closed twice: a fault to see
  // Must come before the erase, which destroys the OpenFile that leads to the node.
  if (it->second->node->lockedBy == file.value) it->second->node->lockedBy = -1;
  open_.erase(it);
  return DOS_OK;
}

// The base class is built first and holds the disk; `disk` then refers to that same object, so the
// cast is sure to fit and the reference lasts as long as the base keeps it.
MemoryFileSystem::MemoryFileSystem(bool ignoresCase, DriveMap drives)
    : DiskFileSystem(std::make_unique<MemoryDisk>(ignoresCase), std::move(drives)),
      disk(static_cast<MemoryDisk&>(Disk())) {}

}  // namespace kestrix::host
