// The tar reader and the re-packer.
//
// Input: one control byte, then the archive. Invariants:
// - the reader gives the same entries and the same error whether the
//   archive arrives whole or in small pieces;
// - whatever the reader accepts (every entry before the end or the first
//   error), the writer packs, and the reader reads back the same names and
//   contents, as regular files.
#include <cstdint>
#include <string>
#include <vector>

#include "decrypter/formats/stream.h"
#include "fuzz/support.h"
#include "decrypter/formats/tar.h"

using namespace orvane;

namespace {

constexpr size_t kContentCap = 8 << 20;

struct Entry {
  std::string name;
  char typeflag;
  int64_t size;
  std::string content;
  bool operator==(const Entry&) const = default;
};

struct Outcome {
  std::vector<Entry> entries;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome untar(std::string_view archive, size_t chunk) {
  Outcome o;
  MemoryReader reader(archive, chunk);
  TarReader tar(reader);
  size_t total = 0;
  for (;;) {
    auto header = tar.next();
    if (!header) {
      o.error = header.error().text();
      return o;
    }
    if (!*header) return o;
    Entry e{(*header)->name, (*header)->typeflag, (*header)->size, ""};
    FUZZ_CHECK(e.size >= 0, "negative size");
    // Read the content in odd pieces: `size` is a claim until it is read.
    std::string piece(chunk % 1000 + 1, '\0');
    for (;;) {
      auto n = tar.read(asWritableBytes(piece));
      if (!n) {
        o.error = n.error().text();
        return o;
      }
      if (*n == 0) break;
      e.content.append(piece, 0, *n);
    }
    FUZZ_CHECK(static_cast<int64_t>(e.content.size()) == e.size, "content length differs from the size");
    total += e.content.size();
    o.entries.push_back(std::move(e));
    if (total > kContentCap) return o;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view archive(reinterpret_cast<const char*>(data + 1), size - 1);
  const Outcome whole = untar(archive, archive.size() + 1);
  const size_t chunk = data[0] % 17 + 1;
  const Outcome pieces = untar(archive, chunk);
  FUZZ_CHECK(pieces == whole,
             "whole [" + whole.error + "] vs pieces of " + std::to_string(chunk) + " [" + pieces.error + "]");

  StringWriter sink;
  TarWriter writer(sink);
  for (const auto& e : whole.entries) {
    Error err = writer.writeHeader(e.name, static_cast<int64_t>(e.content.size()));
    FUZZ_CHECK(!err, "the writer refused an accepted name " + fuzz::printable(e.name) + ": " + err.text());
    err = writer.write(asBytes(e.content));
    FUZZ_CHECK(!err, err.text());
  }
  FUZZ_CHECK(!writer.close(), "close");

  const Outcome back = untar(sink.str(), chunk);
  FUZZ_CHECK(back.error.empty(), back.error);
  FUZZ_CHECK(back.entries.size() == whole.entries.size(), "entry count");
  for (size_t i = 0; i < back.entries.size(); ++i) {
    const Entry& a = whole.entries[i];
    const Entry& b = back.entries[i];
    FUZZ_CHECK(b.name == a.name && b.content == a.content && b.typeflag == '\0',
               "entry " + std::to_string(i) + ": " + fuzz::printable(a.name) + " came back as " +
                   fuzz::printable(b.name));
  }
  return 0;
}
