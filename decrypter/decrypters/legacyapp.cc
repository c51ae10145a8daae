// The legacy appliance archive decrypter: a tar.gz whose regular members are
// each a salted Blowfish text or a Windows uploader file. The members are
// unpacked into a private temporary directory, decrypted one by one, and
// packed again, decrypted, into a new tar.gz at the output path.
//
// Everything streams through fixed buffers; disk holds the staging tar, the
// members and the re-packed tar for the length of the call.
#include <spdlog/spdlog.h>

#include <cctype>
#include <ctime>
#include <vector>

#include "decrypter/decrypters/decrypters.h"
#include "decrypter/defer.h"
#include "decrypter/formats/gzip.h"
#include "decrypter/formats/stream.h"
#include "decrypter/platform/output.h"
#include "decrypter/formats/tar.h"
#include "decrypter/platform/temp.h"
#include "decrypter/utils.h"

namespace orvane {
namespace {

constexpr std::string_view kCantDetermineType = "Can't determine filetype: ";
constexpr std::string_view kCannotOpenWrapper = "Cannot open tar.gz wrapper: ";
constexpr std::string_view kReadGzipFailed = "Failed to read gzip";
constexpr std::string_view kWriteStagingFailed = "Failed to write gzip contents to temp tar file: ";
constexpr std::string_view kCloseStagingFailed = "Failed to close temp tar file: ";
constexpr std::string_view kOpenStagingFailed = "Cannot open temp tar file: ";
constexpr std::string_view kUntarFailed = "Error in untar iteration: ";
constexpr std::string_view kCopyMemberFailed = "Failed to write tar contents to temp enc file: ";
constexpr std::string_view kCloseMemberFailed = "Failed to close temp enc file: ";
constexpr std::string_view kReadMemberFailed = "Failed to read file for adding to tar: ";
constexpr std::string_view kWriteHeaderFailed = "Could not write decrypted file header to tar file: ";
constexpr std::string_view kWriteMemberFailed = "Could not write decrypted file to tar: ";
constexpr std::string_view kCloseTarFailed = "Could not close tar writer: ";
constexpr std::string_view kReadRepackFailed = "Failed to read final tar file for gzipping: ";
constexpr std::string_view kGzipWriteFailed = "Gzip writer failed: ";
constexpr std::string_view kGzipCloseFailed = "Could not close final gzip: ";
constexpr std::string_view kNameEscapes = "Member name escapes the extraction directory: ";
constexpr std::string_view kGzipComment = "Decrypted by Orvane Decrypter Tool";

void step(std::string_view text) { spdlog::debug("{}", text); }

// The member's file name inside the contents directory: the header name must
// name a file directly in it once cleaned ('/' and '\' both separate; empty
// and "." components drop out), so "./x" is "x" while "etc/x", "../x" and
// rooted names ("/x", "C:x") are refused.
Result<std::string> memberFileStem(const std::string& headerName) {
  bool rooted = !headerName.empty() && (headerName[0] == '/' || headerName[0] == '\\');
  bool drive = headerName.size() >= 2 && headerName[1] == ':' && std::isalpha(static_cast<unsigned char>(headerName[0]));
  if (rooted || drive) return Error::make(std::string(kNameEscapes) + headerName);
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
  };
  for (char c : headerName) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  if (parts.size() > 1 || (parts.size() == 1 && parts[0] == "..")) {
    return Error::make(std::string(kNameEscapes) + headerName);
  }
  return parts.empty() ? std::string() : parts[0];
}

// Taken entries: regular files, written with '0' or with the legacy NUL
// flag (which every reader takes as a regular file unless the name ends in
// '/', the old way of writing a directory).
bool isRegularFile(const TarHeader& h) {
  if (h.typeflag == '0') return true;
  return h.typeflag == '\0' && !h.name.empty() && h.name.back() != '/';
}

// The re-packed name: the member file name up to its first ".enc".
std::string repackedName(const std::string& memberName) {
  size_t cut = memberName.find(".enc");
  return cut == std::string::npos ? memberName : memberName.substr(0, cut);
}

std::string joinPath(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Unpacks the tar of encrypted members into `contentsDir`; returns the
// member file names in archive order.
Result<std::vector<std::string>> unpackMembers(File& staging, const std::string& contentsDir) {
  FileReader stagingReader(staging);
  spdlog::debug("Making new tar reader");
  TarReader tar(stagingReader);
  spdlog::debug("Iterating through tar contents");
  std::vector<std::string> members;
  for (;;) {
    step("Untar the next file");
    auto header = tar.next();
    if (!header) return logFailure(kUntarFailed, std::move(header).error());
    if (!*header) break;
    step("Checking header for filetype");
    if (!isRegularFile(**header)) continue;

    step("Opening new file in temp dir");
    auto stem = memberFileStem((*header)->name);
    if (!stem) return logFailure(kCreateTempFailed, std::move(stem).error());
    auto member = createTempFile(contentsDir, *stem);
    if (!member) return logFailure(kCreateTempFailed, std::move(member).error());
    Defer closeMember([&] { (void)member->file.close(); });

    step("Copying tar content to temp encrypted file");
    FileWriter memberWriter(member->file);
    if (auto copied = copyStream(tar, memberWriter); !copied) {
      return logFailure(kCopyMemberFailed, std::move(copied).error());
    }
    step("Closing temp enc file");
    if (Error err = member->file.close()) return logFailure(kCloseMemberFailed, std::move(err));

    std::string name = splitPath(member->path).base;
    spdlog::debug("Adding filename \"{}\" to file list", name);
    members.push_back(std::move(name));
  }
  return members;
}

// Decrypts each member with the decrypter its content calls for.
Error decryptMembers(const std::vector<std::string>& members, const std::string& contentsDir,
                     const std::string& password) {
  spdlog::debug("Reached end of tar file");
  spdlog::debug("Going over file list to for decryption");
  for (const auto& name : members) {
    std::string memberPath = joinPath(contentsDir, name);
    std::string decryptedPath = joinPath(contentsDir, "decrypted_" + name);
    step("Checking mimetype of file");
    auto type = checkMime(memberPath);
    Error err;
    if (type && *type == "application/octet-stream") {
      spdlog::debug("Detected windows configuploader; running bfwDecrypt");
      err = bfwDecrypt(memberPath, decryptedPath, password);
    } else {
      spdlog::debug("Not windows configuploader; running bfDecrypt");
      err = bfDecrypt(memberPath, decryptedPath, password);
    }
    if (err) return err;
    spdlog::debug("Deleting {}", memberPath);
    (void)fs::remove(memberPath);
  }
  return {};
}

// Packs the decrypted members, in list order, into `repack`.
Error packMembers(const std::vector<std::string>& members, const std::string& contentsDir, File& repack) {
  FileWriter repackWriter(repack);
  TarWriter tar(repackWriter);
  for (const auto& name : members) {
    step("Reading temp file to write to tar");
    auto decrypted = File::openRead(joinPath(contentsDir, "decrypted_" + name));
    if (!decrypted) return logFailure(kReadMemberFailed, std::move(decrypted).error());
    auto size = decrypted->size();
    if (!size) return logFailure(kReadMemberFailed, std::move(size).error());

    step("Write decrypted file header to tar file");
    if (Error err = tar.writeHeader(repackedName(name), *size)) return logFailure(kWriteHeaderFailed, std::move(err));
    step("Write decrypted file contents to tar file");
    FileReader contents(*decrypted);
    auto copied = copyStream(contents, tar);
    if (!copied) return logFailure(kWriteMemberFailed, std::move(copied).error());
  }
  step("Closing tar writer");
  if (Error err = tar.close()) return logFailure(kCloseTarFailed, std::move(err));
  return {};
}

// Compresses the re-packed tar into the output: the gzip header names the
// output file in ISO 8859-1 and carries the tool's comment.
Error writeOutput(const std::string& repackPath, const std::string& outFile) {
  step("Creating file for final decrypted targz");
  auto output = PendingOutput::create(outFile);
  if (!output) return logFailure(kOpenOutputFailed, std::move(output).error());
  Defer closeOutput([] { step("Closing final decrypted targz file"); });

  step("Reading temp tar file of decrypted contents");
  auto repack = File::openRead(repackPath);
  if (!repack) return logFailure(kReadRepackFailed, std::move(repack).error());

  step("Adding tar headers");
  FileWriter outputWriter(output->file());
  GzipOptions options;
  options.name = splitPath(outFile).base;
  options.comment = std::string(kGzipComment);
  options.mtime = static_cast<uint32_t>(std::time(nullptr));
  auto gzip = GzipWriter::open(outputWriter, options);
  if (!gzip) return logFailure(kGzipWriteFailed, std::move(gzip).error());

  step("GZipping tar file of decrypted contents");
  std::vector<std::byte> buffer(256 * 1024);
  for (;;) {
    auto n = repack->read(buffer);
    if (!n) return logFailure(kReadRepackFailed, std::move(n).error());
    if (*n == 0) break;
    if (Error err = (*gzip)->write({buffer.data(), *n})) return logFailure(kGzipWriteFailed, std::move(err));
  }
  step("Closing final tar gz file");
  if (Error err = (*gzip)->close()) return logFailure(kGzipCloseFailed, std::move(err));
  if (Error err = output->commit()) return logFailure(kSaveOutputFailed, std::move(err));
  return {};
}

}  // namespace

Error oldAppDecrypt(const std::string& inFile, const std::string& outFile, const std::string& password) {
  step("Checking if file is a tar.gz");
  if (auto gzip = isFileTypeGzip(inFile); !gzip) return logFailure(kCantDetermineType, std::move(gzip).error());
  std::string inputBase = splitPath(inFile).base;

  step("Making temp file to store tar archive");
  auto staging = createTempFile("", inputBase + ".enctar");
  if (!staging) return logFailure(kCreateTempFailed, std::move(staging).error());
  Defer removeStaging([&] {
    step("Deleting temp tar file");
    (void)staging->file.close();
    (void)fs::remove(staging->path);
  });

  step("Opening input tgz file");
  auto input = File::openRead(inFile);
  if (!input) return logFailure(kCannotOpenWrapper, std::move(input).error());
  Defer closeInput([&] {
    step("Closing input tgz file");
    (void)input->close();
  });
  step("Reading input tgz file");
  FileReader inputReader(*input);
  auto gunzip = GzipReader::open(inputReader);
  if (!gunzip) {
    spdlog::error("{}{}", kReadGzipFailed, gunzip.error().text());
    return std::move(gunzip).error();
  }

  step("Writing gziped contents to temp tar file");
  FileWriter stagingWriter(staging->file);
  if (auto copied = copyStream(**gunzip, stagingWriter); !copied) {
    return logFailure(kWriteStagingFailed, std::move(copied).error());
  }
  step("closing temp tar file so it can be read");
  if (Error err = staging->file.close()) (void)logFailure(kCloseStagingFailed, std::move(err));

  step("Creating a temporary folder to extract tar encrypted contents to");
  auto contentsDir = createTempDir("", inputBase + ".contents");
  if (!contentsDir) return logFailure(kCreateTempFailed, std::move(contentsDir).error());
  Defer removeContents([&] {
    step("deleting temp folder with encrypted contents");
    (void)fs::removeAll(*contentsDir);
  });

  step("Opening temp tar file");
  auto stagingRead = File::openRead(staging->path);
  if (!stagingRead) return logFailure(kOpenStagingFailed, std::move(stagingRead).error());
  Defer closeStagingRead([&] {
    step("Closing temp tar file");
    (void)stagingRead->close();
  });

  auto members = unpackMembers(*stagingRead, *contentsDir);
  if (!members) return std::move(members).error();
  if (Error err = decryptMembers(*members, *contentsDir, password)) return err;

  step("Making new temp file for tar of decrypted contents");
  auto repack = createTempFile("", inputBase + ".tar");
  if (!repack) return logFailure(kCreateTempFailed, std::move(repack).error());
  Defer removeRepack([&] {
    step("deleting temp tar file of decrypted files");
    (void)fs::remove(repack->path);
  });
  Defer closeRepack([&] {
    step("closing temp tar file of decrypted files");
    (void)repack->file.close();
  });
  if (Error err = packMembers(*members, *contentsDir, repack->file)) return err;
  return writeOutput(repack->path, outFile);
}

}  // namespace orvane
