// assetgen: writes the generated source of the asset store (bindata.cc).
//
//   orvane_assetgen <manifest> <epoch-file> <output.cc>
//
// The manifest holds one asset a line, "<asset name>\t<source file>"; the
// epoch file the modification time of every asset, in seconds since 1970.
// Each source file becomes one gzip member (header 1F 8B 08 00 00000000 00
// FF, best compression) in a byte array, with the accessors <name>Bytes and
// <name>, its file record, an entry in the path table and a leaf of the
// directory tree. The output depends on nothing but the inputs: no paths of
// the build machine, no clock, assets in name order. It is replaced only
// when its content changes.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decrypter/error.h"
#include "decrypter/platform/file.h"
#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"

namespace orvane::assets {
namespace {

constexpr int kLevel = 9;
constexpr unsigned kAssetMode = 0666;

struct Entry {
  std::string name;    // asset name, '/' between components
  std::string source;  // file to read
  std::string func;    // accessor name
  int64_t size = 0;
  std::string stored;  // the gzip member
};

// A node of the directory tree being built; `entry` set for a file.
struct Node {
  const Entry* entry = nullptr;
  std::map<std::string, Node> children;
};

Result<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::make("open " + path + ": cannot read");
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Error::make("read " + path + ": read error");
  return buf.str();
}

Result<std::string> gzip(const std::string& data) {
  StringWriter out;
  GzipOptions options;
  options.level = kLevel;
  auto gz = GzipWriter::open(out, options);
  if (!gz) return std::move(gz).error();
  if (Error err = (*gz)->write(asBytes(data))) return err;
  if (Error err = (*gz)->close()) return err;
  return std::string(out.str());
}

std::vector<std::string> splitName(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = name.find('/', start);
    parts.push_back(name.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Lookups turn '\' into '/' and take every component literally, so a name
// with '\', an empty, "." or ".." component could never be found or would
// be written outside the target directory.
Error checkName(const std::string& name) {
  if (name.find('\\') != std::string::npos) return Error::make("asset name with '\\': " + name);
  for (const std::string& part : splitName(name)) {
    if (part.empty() || part == "." || part == "..") {
      return Error::make("asset name with an empty, \".\" or \"..\" component: " + name);
    }
  }
  return {};
}

bool isKeyword(const std::string& word) {
  static const std::set<std::string> kKeywords = {
      "alignas",   "alignof",  "and",   "asm",      "auto",     "bool",     "break",     "case",
      "catch",     "char",     "class", "const",    "continue", "default",  "delete",    "do",
      "double",    "else",     "enum",  "explicit", "export",   "extern",   "false",     "float",
      "for",       "friend",   "goto",  "if",       "inline",   "int",      "long",      "mutable",
      "namespace", "new",      "not",   "operator", "or",       "private",  "protected", "public",
      "register",  "return",   "short", "signed",   "sizeof",   "static",   "struct",    "switch",
      "template",  "this",     "throw", "true",     "try",      "typedef",  "typeid",    "typename",
      "union",     "unsigned", "using", "virtual",  "void",     "volatile", "while",     "xor"};
  return kKeywords.count(word) > 0;
}

// The accessor's name: the name in lower case, every run of characters
// other than letters, digits and '_' dropped and the letter after it made
// upper case ("resources/app/index.html" -> resourcesAppIndexHtml). A
// number is appended where two names would meet, counting the Bytes
// function and the data array ("_" + name) as taken too.
std::string functionName(const std::string& assetName, std::set<std::string>& taken) {
  std::string base;
  bool upper = false;
  for (char c : assetName) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) == 0 && c != '_') {
      upper = !base.empty();
      continue;
    }
    const char lower = static_cast<char>(std::tolower(u));
    base += upper ? static_cast<char>(std::toupper(u)) : lower;
    upper = false;
  }
  if (base.empty() || std::isdigit(static_cast<unsigned char>(base[0])) != 0 || isKeyword(base)) {
    base = "asset" + base;
  }
  std::string name = base;
  for (int n = 2; taken.count(name) || taken.count(name + "Bytes") || taken.count("_" + name);
       ++n) {
    name = base + std::to_string(n);
  }
  taken.insert({name, name + "Bytes", "_" + name});
  return name;
}

// A C++ string literal; bytes other than printable ASCII as three-digit
// octal escapes, which never run into the next character.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    }
  }
  return out + "\"";
}

Result<std::vector<Entry>> readManifest(const std::string& path) {
  auto text = readWhole(path);
  if (!text) return std::move(text).error();
  std::map<std::string, Entry> byName;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return Error::make(path + ": line without a tab: " + line);
    Entry e;
    e.name = line.substr(0, tab);
    e.source = line.substr(tab + 1);
    if (Error err = checkName(e.name)) return err;
    if (byName.count(e.name)) return Error::make(path + ": asset listed twice: " + e.name);
    byName.emplace(e.name, std::move(e));
  }
  std::vector<Entry> entries;
  for (auto& [name, e] : byName) entries.push_back(std::move(e));
  return entries;
}

Result<int64_t> readEpoch(const std::string& path) {
  auto text = readWhole(path);
  if (!text) return std::move(text).error();
  size_t used = 0;
  int64_t seconds = 0;
  try {
    seconds = std::stoll(*text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || seconds < 0) return Error::make(path + ": not a time in seconds: " + *text);
  return seconds;
}

Result<Node> buildTree(const std::vector<Entry>& entries) {
  Node root;
  for (const Entry& e : entries) {
    Node* node = &root;
    for (const std::string& part : splitName(e.name)) {
      if (node->entry != nullptr) {
        return Error::make("asset " + node->entry->name + " is also a directory of " + e.name);
      }
      node = &node->children[part];
    }
    if (!node->children.empty()) return Error::make("asset " + e.name + " is also a directory");
    node->entry = &e;
  }
  return root;
}

void emitData(std::ostream& out, const Entry& e, int64_t epoch) {
  out << "// " << e.name << ", " << e.size << " bytes\n";
  out << "const unsigned char _" << e.func << "[] = {";
  for (size_t i = 0; i < e.stored.size(); ++i) {
    out << (i % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(static_cast<uint8_t>(e.stored[i]))
        << ',';
  }
  out << "\n};\n\n";
  out << "Result<std::string> " << e.func << "Bytes() {\n"
      << "  return readAssetData(stored(_" << e.func << ", sizeof _" << e.func << "), "
      << literal(e.name) << ");\n}\n\n";
  out << "Result<AssetData> " << e.func << "() {\n"
      << "  auto bytes = " << e.func << "Bytes();\n"
      << "  if (!bytes) return std::move(bytes).error();\n"
      << "  return AssetData{std::move(bytes).value(), {" << literal(e.name) << ", " << e.size
      << ", 0" << std::oct << kAssetMode << std::dec << ", " << epoch << "}};\n}\n\n";
}

void emitTree(std::ostream& out, const Node& node, int depth) {
  const std::string indent(static_cast<size_t>(4 + 4 * depth), ' ');
  out << "{" << (node.entry != nullptr ? node.entry->func : "nullptr") << ", {";
  if (node.children.empty()) {
    out << "}}";
    return;
  }
  out << "\n";
  for (const auto& [name, child] : node.children) {
    out << indent << "{" << literal(name) << ", ";
    emitTree(out, child, depth + 1);
    out << "},\n";
  }
  out << std::string(indent.size() - 4, ' ') << "}}";
}

std::string emitSource(const std::vector<Entry>& entries, const Node& root, int64_t epoch) {
  std::ostringstream out;
  out << "// Generated by assetgen from the asset manifest. Do not edit.\n"
      << "// " << entries.size() << " assets, modification time " << epoch << ".\n"
      << "#include <utility>\n\n#include \"assets/bindata.h\"\n\n"
      << "namespace orvane::assets {\nnamespace {\n\n"
      << "std::string_view stored(const unsigned char* data, size_t size) {\n"
      << "  return {reinterpret_cast<const char*>(data), size};\n}\n\n";
  for (const Entry& e : entries) emitData(out, e, epoch);
  out << "const AssetTable& table() {\n  static const AssetTable kTable{\n";
  for (const Entry& e : entries) {
    out << "      {" << literal(e.name) << ", {" << e.func << ", stored(_" << e.func << ", sizeof _"
        << e.func << ")}},\n";
  }
  out << "  };\n  return kTable;\n}\n\n";
  out << "const BinTree& tree() {\n  static const BinTree kTree";
  emitTree(out, root, 1);
  out << ";\n  return kTree;\n}\n\n}  // namespace\n\n"
      << "const Bindata& bindata() {\n  static const Bindata kStore{table(), tree()};\n"
      << "  return kStore;\n}\n\n}  // namespace orvane::assets\n";
  return out.str();
}

// Replaces `path` with `content` unless it holds that already, so that an
// unchanged store is not compiled again.
Error writeIfChanged(const std::string& path, const std::string& content) {
  auto old = readWhole(path);
  if (old && *old == content) return {};
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) return Error::make("write " + temp + ": failed");
  }
  return fs::rename(temp, path);
}

Error run(const std::string& manifest, const std::string& epochFile, const std::string& output) {
  auto entries = readManifest(manifest);
  if (!entries) return std::move(entries).error();
  auto epoch = readEpoch(epochFile);
  if (!epoch) return std::move(epoch).error();
  std::set<std::string> taken = {"stored", "table", "tree", "bindata"};
  for (Entry& e : *entries) {
    auto data = readWhole(e.source);
    if (!data) return std::move(data).error();
    e.size = static_cast<int64_t>(data->size());
    auto stored = gzip(*data);
    if (!stored) return Error::make("compress " + e.source + ": " + stored.error().text());
    e.stored = std::move(stored).value();
    e.func = functionName(e.name, taken);
  }
  auto root = buildTree(*entries);
  if (!root) return std::move(root).error();
  return writeIfChanged(output, emitSource(*entries, *root, *epoch));
}

}  // namespace
}  // namespace orvane::assets

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: orvane_assetgen <manifest> <epoch-file> <output.cc>\n";
    return 2;
  }
  if (orvane::Error err = orvane::assets::run(argv[1], argv[2], argv[3])) {
    std::cerr << "assetgen: " << err.text() << "\n";
    return 1;
  }
  return 0;
}
